// A program that needs the shared libzstd: the sample the needed-libraries check must reject.
#include <zstd.h>

int main() { return ZSTD_versionNumber() == 0 ? 1 : 0; }
