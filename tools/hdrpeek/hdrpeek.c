/* Prints what the 12-byte header of a game archive says. It reads nothing
 * past the header and shares nothing with the game's libraries, so it can be
 * copied anywhere on its own. Every message, errors too, goes to stdout. */
#if defined(_WIN32)
/* The C99 printf of the toolchain, so "%lld" never depends on which
 * msvcrt.dll the system has. */
#define __USE_MINGW_ANSI_STDIO 1
#else
#define _FILE_OFFSET_BITS 64
#define _POSIX_C_SOURCE 200809L
#endif

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define HEADER_SIZE 12

#define IDENT_PAK2 0x324B4150u /* "PAK2" */
#define IDENT_PACK 0x4B434150u /* "PACK" */

#define PAK2_ENTRY_SIZE 136
#define PACK_ENTRY_SIZE 64

typedef struct pak_header_s {
    uint32_t ident;
    int32_t dir_offset;
    int32_t dir_length;
} pak_header_t;

static uint32_t read_le32(const unsigned char *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* Two's-complement reinterpretation without relying on an implementation-
 * defined conversion of out-of-range values. */
static int32_t to_int32(uint32_t u) {
    return u <= (uint32_t)INT32_MAX ? (int32_t)u : (int32_t)(u - 0x80000000u) + INT32_MIN;
}

/* The size comes from a 64-bit position: a 32-bit one cannot describe an
 * archive of 2 GiB or more. */
static long long file_size(FILE *file) {
#if defined(_WIN32)
    if (_fseeki64(file, 0, SEEK_END) != 0) return -1;
    return (long long)_ftelli64(file);
#else
    if (fseeko(file, 0, SEEK_END) != 0) return -1;
    return (long long)ftello(file);
#endif
}

/* Below 2 GiB the difference wraps like the 32-bit arithmetic the output
 * format was defined with; from 2 GiB up the true size is known, so the
 * difference is taken in 64 bits. */
static long long data_section_size(long long total, int32_t dir_length) {
    if (total >= 0 && total <= INT32_MAX) {
        uint32_t diff = (uint32_t)total - (uint32_t)HEADER_SIZE - (uint32_t)dir_length;
        return (long long)to_int32(diff);
    }
    return total - HEADER_SIZE - (long long)dir_length;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        printf("Usage: hdrpeek.exe <pakfile>\n");
        return 1;
    }
    const char *path = argv[1];

    FILE *file = fopen(path, "rb");
    if (file == NULL) {
        printf("ERROR: Cannot open '%s'\n", path);
        return 1;
    }

    /* A file shorter than the header leaves its missing bytes at zero, so
     * the lines below never show undefined values. */
    unsigned char raw[HEADER_SIZE];
    memset(raw, 0, sizeof raw);
    size_t got = fread(raw, 1, sizeof raw, file);

    pak_header_t header;
    header.ident = read_le32(raw);
    header.dir_offset = to_int32(read_le32(raw + 4));
    header.dir_length = to_int32(read_le32(raw + 8));

    printf("File: %s\n", path);
    printf("Dir offset: %d (0x%X)\n", (int)header.dir_offset, (unsigned)header.dir_offset);
    printf("Dir length: %d (0x%X)\n", (int)header.dir_length, (unsigned)header.dir_length);

    int entry_size = 0;
    if (got == sizeof raw && header.ident == IDENT_PAK2) {
        printf("Format: PAK2\n");
        entry_size = PAK2_ENTRY_SIZE;
    } else if (got == sizeof raw && header.ident == IDENT_PACK) {
        printf("Format: Original PAK\n");
        entry_size = PACK_ENTRY_SIZE;
    } else {
        /* A short file cannot hold a whole header, whatever its first bytes. */
        printf("ERROR: Invalid PAK header\n");
        fclose(file);
        return 1;
    }
    printf("Files in directory: %d\n", (int)(header.dir_length / entry_size));

    long long total = file_size(file);
    printf("Total file size: %lld bytes\n", total);
    printf("Data section size: %lld bytes\n", data_section_size(total, header.dir_length));

    fclose(file);
    return 0;
}
