/*
 * Carries out file operations on the server by building query strings, passing them to
 * Session::exchange and parsing the answers with the remote parsers. Commands with a text answer
 * go through ask, which repeats a transiently failed exchange up to twice. For mkdir, delete, move
 * and new-file opens, ask uses a DoneCheck to decide whether a lost earlier attempt already did
 * the work. read and write stream their bytes through callbacks in a single exchange that is not
 * repeated, and after a failure they wait out any delay the server asked for. Paths are escaped by
 * path_value before anything is sent, so a path that cannot be sent never reaches the server.
 */
#include "remote/remote.h"

#include <algorithm>

#include "base/text.h"
#include "remote/protocol.h"

namespace hv {

namespace {

// Pauses before the repeats of a command after a network failure.
constexpr uint32_t kRepeatPausesMs[] = {100, 400};

std::string_view text_of(const std::vector<char>& body) { return {body.data(), body.size()}; }

const char* mode_query(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead: return "mode=read";
    case OpenMode::kWrite: return "mode=write";
    case OpenMode::kWriteNew: return "mode=write&submode=new";
    case OpenMode::kReadWrite: return "mode=readwrite";
  }
  // Reached only for a value outside the enumeration; it falls back to reading.
  return "mode=read";
}

const char* mode_name(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead: return "reading";
    case OpenMode::kWrite: return "writing";
    case OpenMode::kWriteNew: return "writing a new file";
    case OpenMode::kReadWrite: return "reading and writing";
  }
  return "?";
}

}  // namespace

Remote::Remote(Session& session, Clock& clock)
    : session_(session), clock_(clock), log_(session.log()) {}

Status Remote::path_value(const std::string& path, std::string* value) {
  Status status = path_query_value(path, value);
  // Each method that takes a path returns at once on this failure, so the server is never asked.
  if (!status.ok()) log_.error("path \"%s\" cannot be sent: %s", path.c_str(), status.describe().c_str());
  return status;
}

void Remote::honour_retry_after(const Status& status, const Answer& answer) {
  // Waits only after an HTTP status failure with a positive delay. ask handles its own waits, so
  // this serves read and write.
  if (status.is(ErrorKind::kHttpStatus) && answer.retry_after_seconds > 0) {
    log_.info("the server asks to wait %u s", answer.retry_after_seconds);
    clock_.sleep_ms(answer.retry_after_seconds * 1000);
  }
}

Status Remote::ask(const std::string& what, const std::string& query, std::string* body,
                   const DoneCheck* done) {
  Answer answer;
  Status status = session_.exchange(query, ExchangeOptions{}, &answer);
  bool repeated = false;
  for (uint32_t pause : kRepeatPausesMs) {
    // Only transient failures are repeated; a server refusal or a bad answer ends the loop at
    // once.
    if (!status.is_transient()) break;
    log_.info("%s: %s; asking again", what.c_str(), status.describe().c_str());
    // The longer of the fixed pause and the server's delay wins: with retry_after_seconds 2, the
    // first pause is 2000 ms instead of 100.
    clock_.sleep_ms(std::max(pause, answer.retry_after_seconds * 1000));
    status = session_.exchange(query, ExchangeOptions{}, &answer);
    repeated = true;
  }
  // done->answer names the failure a repeat would meet if an earlier attempt had succeeded, such
  // as kExists for mkdir. The wanted state is checked only then, and only after at least one
  // repeat.
  if (!status.ok() && repeated && done != nullptr && status.is(done->answer)) {
    // The lost answer of an earlier attempt may have been its success.
    Status wanted = done->wanted();
    log_.info("%s: the repeat answered %s; the wanted state %s", what.c_str(),
              status.describe().c_str(), wanted.ok() ? "holds" : "does not hold");
    // When the check holds, its status replaces the failure, and the body of the failing answer is
    // then copied. open skips it through its reopened flag, and the other checked commands pass no
    // body.
    if (wanted.ok()) status = wanted;
  }
  if (!status.ok()) {
    // A refusal of the server is an answer, not a failure of the program.
    LogLevel level = status.is(ErrorKind::kServer) || status.is_transient() ||
                             status.is(ErrorKind::kBadAnswer) || status.is(ErrorKind::kHttpStatus)
                         ? LogLevel::kError
                         : LogLevel::kInfo;
    log_.write(level, format("%s: %s", what.c_str(), status.describe().c_str()));
    return status;
  }
  // The body is written only on success; after a failure the caller's string is untouched.
  if (body != nullptr) body->assign(answer.body.begin(), answer.body.end());
  return status;
}

Status Remote::list(const std::string& path, Listing* entries) {
  // Cleared first, so the caller sees no stale entries after an early failure.
  entries->clear();
  std::string value;
  if (Status status = path_value(path, &value); !status.ok()) return status;
  log_.info("list %s", path.c_str());
  std::string body;
  if (Status status = ask("list " + path, "cmd=list&path=" + value, &body); !status.ok()) {
    return status;
  }
  int32_t folder_number = 0;
  Status status = parse_listing(body, entries, &folder_number, log_);
  // The table is built only when debug logging is on.
  if (status.ok() && log_.enabled(LogLevel::kDebug)) {
    log_.debug("%s", listing_table(*entries, folder_number).c_str());
  }
  return status;
}

Status Remote::get_info(const std::string& path, RemoteEntry* entry, Listing* children,
                        bool* has_children) {
  std::string value;
  if (Status status = path_value(path, &value); !status.ok()) return status;
  log_.info("information on %s", path.c_str());
  std::string body;
  if (Status status = ask("information on " + path, "cmd=getinfo&path=" + value, &body);
      !status.ok()) {
    return status;
  }
  // A folder's children arrive in the same answer; no second query is made.
  Status status = parse_info_answer(body, entry, children, has_children, log_);
  if (status.ok()) log_.debug("%s", entry_line(*entry).c_str());
  return status;
}

Status Remote::get_info(uint32_t handle, RemoteEntry* entry) {
  log_.info("information on handle %u", handle);
  std::string body;
  if (Status status = ask(format("information on handle %u", handle),
                          format("cmd=getinfo&handle=%u", handle), &body);
      !status.ok()) {
    return status;
  }
  // An answer on a handle is read as a single entry; any lines after it are ignored.
  Status status = parse_entry(body, entry, log_);
  if (status.ok()) log_.debug("%s", entry_line(*entry).c_str());
  return status;
}

Status Remote::open(const std::string& path, OpenMode mode, const char* attributes,
                    uint32_t* handle, RemoteEntry* entry) {
  std::string value;
  if (Status status = path_value(path, &value); !status.ok()) return status;
  log_.info("open %s for %s", path.c_str(), mode_name(mode));
  std::string body;
  // attributes is inserted into the query as given, without escaping.
  std::string query = format("cmd=open&%s&path=%s&attr=%s", mode_query(mode), value.c_str(),
                             attributes);
  // A new file made by a lost attempt is there, empty; its handle is lost
  // with the answer, so the file is opened once more for writing.
  bool reopened = false;
  // Only an existing empty file counts as made; a folder, or a file with bytes, stays kExists. The
  // nested open uses kWrite, so it carries no check of its own and records its handle itself.
  DoneCheck made{ErrorKind::kExists, [&] {
                   RemoteEntry found;
                   Listing children;
                   bool has_children = false;
                   Status status = get_info(path, &found, &children, &has_children);
                   if (!status.ok() || found.is_dir || found.size != 0) {
                     return Status(ErrorKind::kExists);
                   }
                   reopened = true;
                   return open(path, OpenMode::kWrite, attributes, handle, entry);
                 }};
  // Only kWriteNew gets the check; other modes report kExists like any other failure.
  Status status = ask("open " + path, query, &body, mode == OpenMode::kWriteNew ? &made : nullptr);
  // After a reopen, the nested open has already filled the outputs, and the body held is that of
  // the failed attempt, so it must not be parsed.
  if (reopened || !status.ok()) return status;
  if (Status parsed = parse_open_answer(body, handle, entry, log_); !parsed.ok()) return parsed;
  // The session is told of a handle only after the answer parsed.
  session_.note_handle(*handle);
  log_.info("%s has handle %u", path.c_str(), *handle);
  return Status();
}

Status read_bytes(RemoteFiles& remote, uint32_t handle, uint32_t pos, uint32_t size,
                  std::vector<char>* bytes) {
  bytes->clear();
  uint32_t received = 0;
  // Chunks are appended in arrival order; the local count is dropped, since bytes->size() holds
  // the same number.
  return remote.read(
      handle, pos, size,
      [&](uint32_t, const char* data, uint32_t length) {
        bytes->insert(bytes->end(), data, data + length);
        return true;
      },
      &received);
}

Status write_bytes(RemoteFiles& remote, uint32_t handle, uint32_t pos, const char* data,
                   uint32_t size, uint32_t* written) {
  return remote.write(
      handle, pos, size,
      [&](uint32_t at, char* out, uint32_t length) {
        // at is the offset into the caller's buffer, so data must hold size bytes.
        std::copy_n(data + at, length, out);
        return true;
      },
      written);
}

Status Remote::read(uint32_t handle, uint32_t pos, uint32_t size, const ByteSink& sink,
                    uint32_t* received) {
  *received = 0;
  log_.info("read handle %u at %u, %u bytes", handle, pos, size);
  ExchangeOptions options;
  // The bytes go where the caller wants them as they arrive; what the
  // server sends beyond size is dropped.
  options.body_sink = [&](const char* data, size_t length) {
    // take never exceeds size - *received, so the subtraction never underflows. Example: with size
    // 100 and two chunks of 60, the takes are 60 and 40, and the last 20 bytes are dropped.
    uint32_t take = static_cast<uint32_t>(std::min<size_t>(length, size - *received));
    // A false from the caller's sink is returned to the exchange as its own refusal.
    if (take > 0 && !sink(*received, data, take)) return false;
    *received += take;
    return true;
  };
  Answer answer;
  // Sent directly, not through ask, so a failure is never repeated.
  Status status = session_.exchange(format("cmd=read&handle=%u&pos=%u&size=%u", handle, pos, size),
                                    options, &answer);
  if (!status.ok()) {
    log_.error("read of handle %u failed: %s", handle, status.describe().c_str());
    honour_retry_after(status, answer);
    *received = 0;
    return status;
  }
  return status;
}

Status Remote::write(uint32_t handle, uint32_t pos, uint32_t size, const ByteSource& source,
                     uint32_t* written) {
  *written = 0;
  log_.info("write handle %u at %u, %u bytes", handle, pos, size);
  ExchangeOptions options;
  // The bytes go as the request body, pulled from source by offset as the exchange needs them.
  options.post = true;
  options.body_size = size;
  options.body_source = [&](size_t at, char* out, size_t length) {
    return source(static_cast<uint32_t>(at), out, static_cast<uint32_t>(length));
  };
  Answer answer;
  Status status =
      session_.exchange(format("cmd=write&handle=%u&pos=%u&size=%u", handle, pos, size), options,
                        &answer);
  if (!status.ok()) {
    log_.error("write of handle %u failed: %s", handle, status.describe().c_str());
    honour_retry_after(status, answer);
    return status;
  }
  // The answer is the count the server wrote.
  int32_t count = 0;
  // A successful exchange still fails with kBadAnswer when the body holds no number.
  if (!parse_number(text_of(answer.body), &count)) {
    log_.error("bad answer: the write answer of handle %u holds no number", handle);
    return Status(ErrorKind::kBadAnswer);
  }
  *written = static_cast<uint32_t>(count);
  return status;
}

Status Remote::set_end_of_file(uint32_t handle, uint32_t length) {
  log_.info("set the length of handle %u to %u", handle, length);
  // Repeated by ask, with no check of the outcome.
  return ask(format("set the length of handle %u", handle),
             format("cmd=setendoffile&handle=%u&pos=%u", handle, length), nullptr);
}

Status Remote::close(uint32_t handle) {
  log_.info("close handle %u", handle);
  // Repeated by ask, with no check of the outcome.
  return ask(format("close handle %u", handle), format("cmd=close&handle=%u", handle), nullptr);
}

Status Remote::make_dir(const std::string& path) {
  std::string value;
  if (Status status = path_value(path, &value); !status.ok()) return status;
  log_.info("make folder %s", path.c_str());
  // When a repeat meets kExists, success is claimed only if the path is now a folder; a file of
  // that name keeps the failure.
  DoneCheck made{ErrorKind::kExists, [&] {
                   RemoteEntry found;
                   Listing children;
                   bool has_children = false;
                   Status status = get_info(path, &found, &children, &has_children);
                   return status.ok() && found.is_dir ? Status() : Status(ErrorKind::kExists);
                 }};
  return ask("make folder " + path, "cmd=mkdir&path=" + value, nullptr, &made);
}

Status Remote::remove(const std::string& path) {
  std::string value;
  if (Status status = path_value(path, &value); !status.ok()) return status;
  log_.info("delete %s", path.c_str());
  // When a repeat meets kNotFound, the delete counts as done only if the path is still not found;
  // any other answer keeps the failure.
  DoneCheck gone{ErrorKind::kNotFound, [&] {
                   RemoteEntry found;
                   Listing children;
                   bool has_children = false;
                   Status status = get_info(path, &found, &children, &has_children);
                   return status.is(ErrorKind::kNotFound) ? Status() : Status(ErrorKind::kNotFound);
                 }};
  return ask("delete " + path, "cmd=delete&path=" + value, nullptr, &gone);
}

Status Remote::move(const std::string& from, const std::string& to, bool replace) {
  std::string from_value;
  std::string to_value;
  if (Status status = path_value(from, &from_value); !status.ok()) return status;
  if (Status status = path_value(to, &to_value); !status.ok()) return status;
  log_.info("move %s to %s", from.c_str(), to.c_str());
  // When a repeat meets kNotFound, the move counts as done if the target path answers at all; the
  // source path is not checked.
  DoneCheck moved{ErrorKind::kNotFound, [&] {
                    RemoteEntry found;
                    Listing children;
                    bool has_children = false;
                    return get_info(to, &found, &children, &has_children).ok()
                               ? Status()
                               : Status(ErrorKind::kNotFound);
                  }};
  return ask("move " + from, format("cmd=move&path=%s&pathnew=%s&replace=%i", from_value.c_str(),
                                    to_value.c_str(), replace ? 1 : 0),
             nullptr, &moved);
}

Status Remote::disk_space(DiskSpace* space) {
  log_.info("disk information");
  std::string body;
  if (Status status = ask("disk information", "cmd=diskinfo", &body); !status.ok()) return status;
  // On a parse failure, the numbers from lines already read remain in *space.
  return parse_disk_info(body, space, log_);
}

}  // namespace hv
