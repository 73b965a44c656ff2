#include "transfers/download_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>

#include "platform/sys_error.hpp"
#include "platform/task_pool.hpp"
#include "platform/unique_fd.hpp"
#include "transfers/free_name.hpp"

namespace cv {
namespace fs = std::filesystem;

struct DownloadFile::State {
  fs::path target;
  fs::path temp;
  bool placeholder = false;  // the target was created empty for this download
  bool committed = false;
  std::optional<mode_t> keep_mode;  // the mode of the file written over
  UniqueFd fd;

  std::mutex m;
  std::condition_variable cv;
  bool busy = false;   // a write is under way
  std::string piece;   // the piece being written, then its emptied buffer
  std::optional<std::string> error;

  void wait_idle(std::unique_lock<std::mutex>& lock) {
    cv.wait(lock, [&] { return !busy; });
  }

  // Writer side: writes the held piece whole.
  void write_piece() {
    std::string_view data = piece;
    std::optional<std::string> failure;
    while (!data.empty()) {
      ssize_t n = ::write(fd.get(), data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        failure = system_error_text(errno);
        break;
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    piece.clear();
    std::lock_guard lock(m);
    if (failure && !error) error = std::move(failure);
    busy = false;
    cv.notify_all();
  }

  void discard() {
    fd.reset();
    if (!temp.empty()) ::unlink(temp.c_str());
    if (placeholder) ::unlink(target.c_str());
  }
};

namespace {

// A new file beside the target under a hidden name of its own.
Result<std::pair<UniqueFd, fs::path>> create_temp_beside(const fs::path& target) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  const fs::path dir = target.parent_path();
  for (;;) {
    char name[40];
    std::snprintf(name, sizeof name, ".download-%016llx.part", static_cast<unsigned long long>(random()));
    fs::path temp = dir / name;
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd) return std::pair{std::move(fd), std::move(temp)};
    if (errno == EINTR || errno == EEXIST) continue;
    return fail(system_error_text(errno));
  }
}

}  // namespace

Result<DownloadFile> DownloadFile::create(const fs::path& dest, bool unique) {
  if (!dest.parent_path().empty()) {
    std::error_code ignored;  // a folder that cannot be made shows as the file's own failure
    fs::create_directories(dest.parent_path(), ignored);
  }
  auto state = std::make_shared<State>();
  if (unique) {
    TakenName taken = take_free_name(dest);
    state->target = std::move(taken.path);
    state->placeholder = taken.created;
  } else {
    state->target = dest;
  }
  if (!state->placeholder) {
    struct stat st {};
    if (::stat(state->target.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return fail(system_error_text(EISDIR));
      if (S_ISREG(st.st_mode)) state->keep_mode = st.st_mode & 07777;
    }
  }
  auto temp = create_temp_beside(state->target);
  if (!temp) {
    state->discard();
    return std::move(temp).take_error();
  }
  state->fd = std::move(temp->first);
  state->temp = std::move(temp->second);
  if (state->keep_mode) (void)::fchmod(state->fd.get(), *state->keep_mode);
  return DownloadFile(std::move(state));
}

DownloadFile::DownloadFile(std::shared_ptr<State> state) : state_(std::move(state)) {}
DownloadFile::DownloadFile(DownloadFile&&) noexcept = default;

DownloadFile::~DownloadFile() {
  if (!state_) return;
  std::unique_lock lock(state_->m);
  state_->wait_idle(lock);
  if (!state_->committed) state_->discard();
}

const fs::path& DownloadFile::target() const { return state_->target; }

Status DownloadFile::write(std::string& piece) {
  std::unique_lock lock(state_->m);
  state_->wait_idle(lock);
  if (state_->error) return fail(*state_->error);
  piece.swap(state_->piece);
  piece.clear();
  state_->busy = true;
  lock.unlock();
  try {
    spawn_task([state = state_] { state->write_piece(); });
  } catch (const std::exception&) {
    state_->write_piece();  // no thread to hand it to: write it here
  }
  return ok_status();
}

Status DownloadFile::commit() {
  std::unique_lock lock(state_->m);
  state_->wait_idle(lock);
  if (state_->error) return fail(*state_->error);
  if (state_->fd.close() != 0) return fail(system_error_text(errno));
  if (::rename(state_->temp.c_str(), state_->target.c_str()) != 0) return fail(system_error_text(errno));
  state_->committed = true;
  return ok_status();
}

}  // namespace cv
