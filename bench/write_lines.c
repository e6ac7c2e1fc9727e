/* The limit of unbuffered output: writes COUNT copies of LINE (a line feed is
 * added) to standard output, one write call per line, as an event writer that
 * keeps no output buffer must.
 *
 *   write_lines COUNT LINE
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long count = strtol(argv[1], NULL, 10);
  size_t length = strlen(argv[2]);
  char* line = malloc(length + 1);
  if (!line) return 1;
  memcpy(line, argv[2], length);
  line[length] = '\n';
  for (long i = 0; i < count; ++i) {
    size_t done = 0;
    while (done < length + 1) {
      ssize_t written = write(STDOUT_FILENO, line + done, length + 1 - done);
      if (written < 0) {
        if (errno == EINTR) continue;
        return 1;
      }
      done += (size_t)written;
    }
  }
  free(line);
  return 0;
}
