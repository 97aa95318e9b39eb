/* Compiled as C: the header must stay plain C, and the frame functions must
 * behave for a C caller. */
#include <zelvo.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                \
    }                                                            \
  } while (0)

int main(void) {
  zelvo_init();
  zelvo_init();
  zelvo_free_string(NULL);

  int64_t first = zelvo_create_cancel_token();
  int64_t second = zelvo_create_cancel_token();
  CHECK(first == 1);
  CHECK(second == 2);
  zelvo_cancel_token(first);
  zelvo_cancel_token(first);
  zelvo_free_cancel_token(first);
  zelvo_free_cancel_token(first);
  zelvo_cancel_token(first);
  zelvo_cancel_token(12345);
  zelvo_free_cancel_token(-1);
  zelvo_free_cancel_token(second);

  char* missing = zelvo_hash_file(NULL, -1, NULL, NULL);
  CHECK(missing != NULL);
  CHECK(strcmp(missing, "{\"error\":\"No file source provided\"}") == 0);
  zelvo_free_string(missing);

  if (failures == 0) printf("1 passed, 0 failed\n");
  return failures == 0 ? 0 : 1;
}
