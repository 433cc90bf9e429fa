/* An image built without the launcher's image settings and with zlib's DLL:
   the checker must reject it on every count. */
#include <zlib.h>

int main(void)
{
    return (int)(crc32(0L, Z_NULL, 0) & 1);
}
