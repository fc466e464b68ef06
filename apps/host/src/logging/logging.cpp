#include "logging/logging.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "orvane/base/log.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/base/time.hpp"

namespace orvane::logging {
namespace fs = std::filesystem;
using log::Level;

namespace {
constexpr std::string_view kTarget = "orvane::logging";

// The open log file, for the fatal-signal report, which may not take locks.
std::atomic<int> g_file_fd{-1};
std::shared_ptr<spdlog::logger> g_logger;
std::once_flag g_install_once;
base::PanicHandler g_previous_panic;

bool is_log_file(const std::string& name) {
  // orvane.YYYY-MM-DD.log
  if (name.size() != 21 || name.rfind("orvane.", 0) != 0 || name.substr(17) != ".log") return false;
  for (std::size_t i = 7; i < 17; ++i) {
    bool dash = i == 11 || i == 14;
    if (dash ? name[i] != '-' : (name[i] < '0' || name[i] > '9')) return false;
  }
  return true;
}

spdlog::level::level_enum to_spd(Level l) {
  switch (l) {
    case Level::trace:
      return spdlog::level::trace;
    case Level::debug:
      return spdlog::level::debug;
    case Level::info:
      return spdlog::level::info;
    case Level::warn:
      return spdlog::level::warn;
    case Level::error:
      return spdlog::level::err;
    case Level::off:
      return spdlog::level::off;
  }
  return spdlog::level::info;
}

}  // namespace

std::string log_file_name(std::string_view utc_date) {
  return "orvane." + std::string(utc_date) + ".log";
}

// Writes queued lines to the day's file on its own thread. Emitting threads never
// wait for the disk: a full queue drops the line.
class RollingWriter {
 public:
  RollingWriter(fs::path dir, LogOptions opt)
      : dir_(std::move(dir)), opt_(opt), queue_(opt.queue_lines) {}

  Status open_today() { return roll_to(base::utc_date(std::chrono::system_clock::now())); }

  void start() {
    thread_ = base::spawn_named("orvane-log-writer", [this] { run(); });
  }

  void push(std::string line, std::chrono::system_clock::time_point when) {
    queue_.try_push(Item{std::move(line), when});
  }

  void flush() {
    std::uint64_t want;
    {
      std::lock_guard lock(mu_);
      want = ++flush_requests_;
    }
    if (!queue_.push(Item{{}, {}, true})) return;  // already stopped
    std::unique_lock lock(mu_);
    flushed_cv_.wait_for(lock, std::chrono::seconds(5),
                         [&] { return flushed_ >= want || stopped_; });
  }

  void stop() {
    queue_.close();
    if (thread_.joinable()) thread_.join();
    int fd = g_file_fd.exchange(-1);
    if (fd >= 0 && fd == fd_) fd_ = -1;
    if (fd_ >= 0) ::close(fd_);
    if (fd >= 0) ::close(fd);
    fd_ = -1;
  }

 private:
  struct Item {
    std::string line;
    std::chrono::system_clock::time_point when;
    bool flush_marker = false;
  };

  Status roll_to(const std::string& date) {
    fs::path path = dir_ / log_file_name(date);
    // Log lines name the user's files and peers: owner only, also for a file that an
    // earlier version left readable by others.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return fail("initialize the rolling log file appender");
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != 0600) (void)::fchmod(fd, 0600);
    int old = fd_;
    fd_ = fd;
    date_ = date;
    file_bytes_ = ::fstat(fd, &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
    capped_ = false;
    g_file_fd.store(fd);
    if (old >= 0) ::close(old);
    prune();
    return {};
  }

  // Each day's share of the folder's cap.
  std::uintmax_t file_cap() const {
    return opt_.max_total_bytes / std::max<std::size_t>(opt_.kept_files, 1);
  }

  void prune() {
    std::error_code ec;
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir_, ec)) {
      std::string n = e.path().filename().string();
      if (is_log_file(n)) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    while (names.size() > opt_.kept_files) {
      fs::remove(dir_ / names.front(), ec);
      names.erase(names.begin());
    }
    // The folder's cap: older days go first; the current day's file always stays.
    const std::string current = log_file_name(date_);
    std::uintmax_t total = 0;
    for (const auto& n : names) {
      const auto size = fs::file_size(dir_ / n, ec);
      if (!ec) total += size;
    }
    for (const auto& n : names) {
      if (total <= opt_.max_total_bytes) break;
      if (n == current) continue;
      const auto size = fs::file_size(dir_ / n, ec);
      if (!ec && fs::remove(dir_ / n, ec)) total -= size;
    }
  }

  void write_line(const Item& item) {
    std::string date = base::utc_date(item.when);
    // When the new day's file cannot be made, stay with the old one.
    if (date != date_ && !roll_to(date).ok()) date_ = date;
    if (fd_ < 0 || capped_) return;
    std::string out = item.line;
    out += '\n';
    if (file_bytes_ + out.size() > file_cap()) {
      // One last line says why the day's file ends here.
      capped_ = true;
      out = log::format_line(log::Record{
          item.when, Level::warn, kTarget,
          "the log file reached its size limit of " + std::to_string(file_cap()) +
              " bytes; later lines of this day are not written to it",
          nullptr});
      out += '\n';
    }
    file_bytes_ += out.size();
    const char* p = out.data();
    std::size_t left = out.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        return;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  void run() {
    while (auto item = queue_.pop()) {
      if (item->flush_marker) {
        std::lock_guard lock(mu_);
        flushed_++;
        flushed_cv_.notify_all();
        continue;
      }
      write_line(*item);
    }
    std::lock_guard lock(mu_);
    stopped_ = true;
    flushed_cv_.notify_all();
  }

  fs::path dir_;
  LogOptions opt_;
  base::Queue<Item> queue_;
  std::thread thread_;
  int fd_ = -1;
  std::string date_;
  std::uintmax_t file_bytes_ = 0;
  bool capped_ = false;
  std::mutex mu_;
  std::condition_variable flushed_cv_;
  std::uint64_t flush_requests_ = 0;
  std::uint64_t flushed_ = 0;
  bool stopped_ = false;
};

namespace {

std::weak_ptr<RollingWriter> g_writer;
std::mutex g_writer_mu;

// Hands formatted lines to the rolling writer.
class QueueSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::shared_ptr<RollingWriter> w;
    {
      std::lock_guard lock(g_writer_mu);
      w = g_writer.lock();
    }
    if (w) w->push(std::string(msg.payload.data(), msg.payload.size()), msg.time);
  }
  void flush_() override {}
};

void sink_record(const log::Record& r) {
  if (!g_logger) return;
  g_logger->log(r.time, spdlog::source_loc{}, to_spd(r.level), log::format_line(r));
}

std::string backtrace_text() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  if (n <= 0) return {};
  char** symbols = ::backtrace_symbols(frames, n);
  if (!symbols) return {};
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += "  ";
    out += log::escape_control(symbols[i]);
    out += '\n';
  }
  std::free(symbols);
  if (!out.empty()) out.pop_back();
  return out;
}

void panic_hook(const base::PanicInfo& info) {
  // The report keeps its own line breaks; what it quotes (the thread's name, the
  // exception's text, the stack's symbols) is escaped so that it cannot add lines.
  base::PanicInfo quoted{log::escape_control(info.thread_name), log::escape_control(info.message),
                         log::escape_control(info.location)};
  std::string text = base::panic_text(quoted);
  std::string bt = backtrace_text();
  if (!bt.empty()) text += "\nstack backtrace:\n" + bt;
  log::emit_report(Level::error, kTarget, text);
  if (g_previous_panic)
    g_previous_panic(info);
  else
    std::fprintf(stderr, "%s\n", base::panic_text(info).c_str());
}

void on_terminate() {
  base::PanicInfo info;
  info.thread_name = base::current_thread_name();
  if (auto ep = std::current_exception()) {
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      info.message = e.what();
    } catch (...) {
    }
  }
  panic_hook(info);
  if (auto w = g_writer.lock()) w->flush();
  std::abort();
}

// Async-signal-safe: writes one last line to the log file and standard error, and the
// stack where the signal came (each frame's address, with its symbol where the program
// exports one), then lets the signal take its default course.
void on_fatal_signal(int sig) {
  const char* name = sig == SIGSEGV   ? "SIGSEGV"
                     : sig == SIGBUS  ? "SIGBUS"
                     : sig == SIGILL  ? "SIGILL"
                     : sig == SIGFPE  ? "SIGFPE"
                     : sig == SIGABRT ? "SIGABRT"
                                      : "signal";
  char line[160];
  std::size_t n = 0;
  auto put = [&](const char* s) {
    while (*s && n < sizeof line - 2) line[n++] = *s++;
  };
  put("ERROR orvane::logging: process ended by fatal signal ");
  put(name);
  line[n++] = '\n';
  int fd = g_file_fd.load();
  if (fd >= 0) (void)!::write(fd, line, n);
  (void)!::write(STDERR_FILENO, line, n);
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  if (count > 0) {
    static constexpr char kHead[] = "stack backtrace:\n";
    for (int to : {fd, int(STDERR_FILENO)}) {
      if (to < 0) continue;
      (void)!::write(to, kHead, sizeof kHead - 1);
      ::backtrace_symbols_fd(frames, count, to);
    }
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

GLogWriterOutput glib_writer(GLogLevelFlags level, const GLogField* fields, gsize n_fields,
                             gpointer) {
  std::string domain = "glib";
  std::string message;
  for (gsize i = 0; i < n_fields; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].length < 0) {
      domain = static_cast<const char*>(fields[i].value);
    } else if (std::strcmp(fields[i].key, "MESSAGE") == 0) {
      const char* v = static_cast<const char*>(fields[i].value);
      message = fields[i].length < 0 ? std::string(v)
                                     : std::string(v, static_cast<std::size_t>(fields[i].length));
    }
  }
  Level l = Level::debug;
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
    l = Level::error;
  else if (level & G_LOG_LEVEL_WARNING)
    l = Level::warn;
  else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO))
    l = Level::info;
  log::emit(l, domain, message);
  return G_LOG_WRITER_HANDLED;
}

bool no_color() {
  const char* v = std::getenv("NO_COLOR");
  return v && *v;
}

}  // namespace

LogWriterGuard::LogWriterGuard(std::shared_ptr<RollingWriter> writer)
    : writer_(std::move(writer)) {}
LogWriterGuard::~LogWriterGuard() {
  if (writer_) writer_->stop();
}
void LogWriterGuard::flush() const {
  if (writer_) writer_->flush();
}

Status LogFilterHandle::reload(std::string_view text) const {
  auto f = log::Filter::parse(text);
  if (!f) return fail("logging: filter does not parse: " + std::string(text));
  log::set_filter(std::move(*f));
  return {};
}

std::string LogFilterHandle::current() const {
  return log::current_filter().text();
}

std::string level_filter(std::string_view level) {
  return "info,orvane=" + std::string(level) + ",orvane::client=debug";
}

void apply_log_level(const LogFilterHandle&, std::string_view level) {
  log::set_filter(log::Filter::parse_lenient(level_filter(level)));
}

bool filter_env_present() {
  return std::getenv(kFilterEnv) != nullptr;
}

Result<LogHandles> init_logging(const fs::path& log_dir, LogOptions options) {
  auto writer = std::make_shared<RollingWriter>(log_dir, options);
  ORVANE_TRY(writer->open_today());

  // The filter: the environment's when it parses, else the built-in one.
  std::optional<log::Filter> filter;
  if (const char* env = std::getenv(kFilterEnv)) filter = log::Filter::parse(env);
  log::set_filter(filter ? std::move(*filter) : log::Filter::parse_lenient(log::kDefaultFilter));

  LogHandles handles;
  handles.guard = std::make_shared<LogWriterGuard>(writer);

  bool installed = false;
  std::call_once(g_install_once, [&] {
    auto out = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(
        no_color() ? spdlog::color_mode::never : spdlog::color_mode::automatic);
    out->set_pattern("%^%v%$");
    auto file = std::make_shared<QueueSink>();
    file->set_pattern("%v");
    g_logger = std::make_shared<spdlog::logger>("orvane", spdlog::sinks_init_list{out, file});
    g_logger->set_level(spdlog::level::trace);
    installed = log::install_sink(&sink_record);
  });
  {
    std::lock_guard lock(g_writer_mu);
    g_writer = writer;
  }
  writer->start();
  if (installed) {
    g_previous_panic = base::set_panic_handler(&panic_hook);
    std::set_terminate(&on_terminate);
    // The first stack walk loads the unwinder, which a signal handler must not do.
    void* warm[1];
    (void)::backtrace(warm, 1);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::signal(sig, &on_fatal_signal);
    g_log_set_writer_func(&glib_writer, nullptr, nullptr);
  }
  return handles;
}

}  // namespace orvane::logging
