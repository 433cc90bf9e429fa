/* The benchmark application's main program: exits 0 at once. */
int main(void) { return 0; }
