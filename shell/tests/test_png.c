/* Writes a black 8-bit grey PNG for the icon scenarios, made to measure.
 *
 * Usage: test_png OUTPUT WIDTH HEIGHT [ROWS [FILE_SIZE]]
 * The header declares WIDTH x HEIGHT pixels; the image data holds ROWS of
 * them (HEIGHT when not given), so a file of a hundred bytes can announce an
 * image of gigabytes. With FILE_SIZE, a private chunk that decoders skip pads
 * the file to exactly that many bytes without changing the image. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

static void put_u32(unsigned char* out, uint32_t value) {
  out[0] = (unsigned char)(value >> 24);
  out[1] = (unsigned char)(value >> 16);
  out[2] = (unsigned char)(value >> 8);
  out[3] = (unsigned char)value;
}

/* Length, type, data and the CRC of type and data. */
static int write_chunk(FILE* file, const char* type, const unsigned char* data, uint32_t length) {
  unsigned char word[4];
  put_u32(word, length);
  uLong crc = crc32(0, (const Bytef*)type, 4);
  if (length > 0) crc = crc32(crc, data, length);
  if (fwrite(word, 1, 4, file) != 4 || fwrite(type, 1, 4, file) != 4) return 0;
  if (length > 0 && fwrite(data, 1, length, file) != length) return 0;
  put_u32(word, (uint32_t)crc);
  return fwrite(word, 1, 4, file) == 4;
}

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    fprintf(stderr, "usage: %s OUTPUT WIDTH HEIGHT [ROWS [FILE_SIZE]]\n", argv[0]);
    return 2;
  }
  uint32_t width = (uint32_t)strtoul(argv[2], NULL, 10);
  uint32_t height = (uint32_t)strtoul(argv[3], NULL, 10);
  uint32_t rows = argc > 4 ? (uint32_t)strtoul(argv[4], NULL, 10) : height;
  unsigned long file_size = argc > 5 ? strtoul(argv[5], NULL, 10) : 0;
  if (width == 0 || height == 0 || rows > height) {
    fprintf(stderr, "test_png: bad size\n");
    return 2;
  }

  /* Each row: filter type 0, then one zero byte per pixel. */
  z_stream stream;
  memset(&stream, 0, sizeof stream);
  if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK) return 1;
  unsigned char* row = calloc(1, (size_t)width + 1);
  size_t capacity = 1024, used = 0;
  unsigned char* compressed = malloc(capacity);
  if (row == NULL || compressed == NULL) return 1;
  for (uint32_t y = 0; y <= rows; ++y) {
    int flush = y == rows ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = row;
    stream.avail_in = y == rows ? 0 : width + 1;
    int status;
    do {
      if (capacity - used < 1024) {
        capacity *= 2;
        compressed = realloc(compressed, capacity);
        if (compressed == NULL) return 1;
      }
      stream.next_out = compressed + used;
      stream.avail_out = (uInt)(capacity - used);
      status = deflate(&stream, flush);
      used = capacity - stream.avail_out;
    } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
  }
  deflateEnd(&stream);

  /* Signature, then IHDR, IDAT and IEND: 12 bytes of chunk framing each. */
  unsigned long unpadded = 8 + (12 + 13) + (12 + used) + 12;
  uint32_t padding = 0;
  if (file_size > 0) {
    if (file_size < unpadded + 12) {
      fprintf(stderr, "test_png: the image alone takes %lu bytes\n", unpadded);
      return 2;
    }
    padding = (uint32_t)(file_size - unpadded - 12);
  }

  unsigned char header[13];
  put_u32(header, width);
  put_u32(header + 4, height);
  header[8] = 8;  /* bits per sample */
  header[9] = 0;  /* grey */
  header[10] = 0; /* deflate */
  header[11] = 0; /* adaptive filtering */
  header[12] = 0; /* not interlaced */
  unsigned char* pad = calloc(1, padding > 0 ? padding : 1);
  if (pad == NULL) return 1;

  FILE* file = fopen(argv[1], "wb");
  if (file == NULL) {
    perror(argv[1]);
    return 1;
  }
  static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  int ok = fwrite(signature, 1, 8, file) == 8 && write_chunk(file, "IHDR", header, 13) &&
           (file_size == 0 || write_chunk(file, "pdDg", pad, padding)) &&
           write_chunk(file, "IDAT", compressed, (uint32_t)used) &&
           write_chunk(file, "IEND", NULL, 0);
  if (fclose(file) != 0 || !ok) {
    perror(argv[1]);
    return 1;
  }
  free(pad);
  free(compressed);
  free(row);
  return 0;
}
