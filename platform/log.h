// platform/log.h — a structured logger: a message, a level and key/value attributes, handed
// to a sink.
//
// A `Logger` is a cheap value: a sink plus the attributes that every record it writes
// carries. `With` derives a logger with one more attribute and leaves the original as it
// was, so a package can tag everything it logs (the world layer adds provider=mcdb). The
// process-wide default logger writes text lines to standard error and drops records below
// Info; the tool never enables lower levels, so its own output stays on standard output.
//
// Example:
//   platform::Logger log = platform::DefaultLogger().With("provider", "mcdb");
//   log.Debug("open world", {{"dir", dir}});   // dropped by the default sink
//   log.Warn("level.dat rewritten", {{"bytes", std::to_string(n)}});
//   // stderr: level=WARN msg="level.dat rewritten" provider=mcdb bytes=2730
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class LogLevel { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view LogLevelName(LogLevel l);

// One key/value attribute of a record.
struct LogAttr {
  std::string key;
  std::string value;
  friend bool operator==(const LogAttr&, const LogAttr&) = default;
};

// Where records go. Emit may be called from several threads at once.
class LogSink {
 public:
  virtual ~LogSink() = default;
  // Whether records of level l are wanted; false ones are dropped before they are built.
  virtual bool Enabled(LogLevel l) const = 0;
  // One record: the logger's attributes first, then the call's own.
  virtual void Emit(LogLevel l, std::string_view msg, const std::vector<LogAttr>& attrs) = 0;
};

// A sink that writes each record as one text line "level=<LEVEL> msg=<quoted> k=v ..." to
// standard error, dropping records below `min`. Values with spaces, quotes or '=' are
// quoted.
std::shared_ptr<LogSink> NewTextSink(LogLevel min);

class Logger {
 public:
  // A logger that drops everything.
  Logger() = default;
  explicit Logger(std::shared_ptr<LogSink> sink) : sink_(std::move(sink)) {}

  // A logger writing to the same sink with attrs() plus key=value.
  Logger With(std::string key, std::string value) const;
  // The attributes every record of this logger carries, in the order they were added.
  const std::vector<LogAttr>& attrs() const { return attrs_; }
  // False for a logger made by the default constructor.
  bool valid() const { return sink_ != nullptr; }

  void Log(LogLevel l, std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const;
  void Debug(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const { Log(LogLevel::Debug, msg, attrs); }
  void Info(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const { Log(LogLevel::Info, msg, attrs); }
  void Warn(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const { Log(LogLevel::Warn, msg, attrs); }
  void Error(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const { Log(LogLevel::Error, msg, attrs); }

 private:
  std::shared_ptr<LogSink> sink_;
  std::vector<LogAttr> attrs_;
};

// The process-wide default logger: a text sink on standard error at level Info, unless
// SetDefaultLogger replaced it.
Logger DefaultLogger();
// Replaces the process-wide default logger (for tests and programs that want records
// elsewhere).
void SetDefaultLogger(Logger l);

}  // namespace platform
