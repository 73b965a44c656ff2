// Stands in for another user's program put where the mount client was checked: when it runs,
// it leaves the file that $CV_OTHER_USERS_MARK names, and ends.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

int main() {
  const char* mark = getenv("CV_OTHER_USERS_MARK");
  if (!mark) return 1;
  int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  close(fd);
  return 0;
}
