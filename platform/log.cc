// platform/log.cc — the structured logger, its text sink on standard error and the
// process-wide default.
#include "platform/log.h"

#include <cstdio>
#include <mutex>

#include "platform/format.h"

namespace platform {

std::string_view LogLevelName(LogLevel l) {
  switch (l) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
  }
  // Reached for a value outside the four enumerators, such as LogLevel(2), which is therefore
  // labelled INFO.
  return "INFO";
}

namespace {

bool needsQuotes(std::string_view v) {
  if (v.empty()) return true;
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, count as
  // below 0x20 and force quotes.
  for (char c : v)
    if (c == ' ' || c == '"' || c == '=' || static_cast<unsigned char>(c) < 0x20) return true;
  return false;
}

class textSink final : public LogSink {
 public:
  explicit textSink(LogLevel min) : min_(min) {}
  bool Enabled(LogLevel l) const override { return int(l) >= int(min_); }
  void Emit(LogLevel l, std::string_view msg, const std::vector<LogAttr>& attrs) override {
    // The line is finished before the lock is taken, so threads sharing this sink wait only for
    // the single fwrite.
    std::string line = "level=" + std::string(LogLevelName(l)) + " msg=" + Quote(msg);
    for (const auto& a : attrs) line += " " + a.key + "=" + (needsQuotes(a.value) ? Quote(a.value) : a.value);
    line += '\n';
    std::lock_guard<std::mutex> lk(mu_);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

 private:
  LogLevel min_;
  std::mutex mu_;
};

std::mutex defaultMu;

// The logger is built on first use. Callers must hold defaultMu for as long as they use the
// returned reference.
Logger& defaultLogger() {
  static Logger l(NewTextSink(LogLevel::Info));
  return l;
}

}  // namespace

std::shared_ptr<LogSink> NewTextSink(LogLevel min) { return std::make_shared<textSink>(min); }

Logger Logger::With(std::string key, std::string value) const {
  Logger out = *this;
  out.attrs_.push_back(LogAttr{std::move(key), std::move(value)});
  return out;
}

void Logger::Log(LogLevel l, std::string_view msg, std::initializer_list<LogAttr> attrs) const {
  if (!sink_ || !sink_->Enabled(l)) return;
  // Without call attributes the stored vector is passed on directly, which saves a copy.
  if (attrs.size() == 0) return sink_->Emit(l, msg, attrs_);
  std::vector<LogAttr> all = attrs_;
  all.insert(all.end(), attrs.begin(), attrs.end());
  sink_->Emit(l, msg, all);
}

// The copy is made under the lock and shares the sink, so a later SetDefaultLogger does not
// redirect loggers already handed out.
Logger DefaultLogger() {
  std::lock_guard<std::mutex> lk(defaultMu);
  return defaultLogger();
}

void SetDefaultLogger(Logger l) {
  std::lock_guard<std::mutex> lk(defaultMu);
  defaultLogger() = std::move(l);
}

}  // namespace platform
