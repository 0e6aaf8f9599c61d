// The trial server's sessions: session text -> login state, with the idle
// expiry and a bound on their number.
//
// A session expires when it has not been used for longer than the idle time
// (now - last use > ttl). Expired sessions are forgotten whenever a new
// session is made, and one that is looked up after its expiry is forgotten
// then; when the table is full, a new session pushes out the one used
// longest ago. The sessions are kept in the order of their last use, so
// that both cost the number of sessions forgotten, not the number kept: a
// client that never sends its cookie makes a session with every request.
// That order is the order of the last-use times as long as the clock never
// goes back; callers pass a monotonic clock.
//
// Threads: every method may be called from any thread; one mutex guards
// the table and is never held across anything but the table itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

class SessionTable {
 public:
  SessionTable(int64_t ttl_seconds, size_t max_sessions)
      : ttl_seconds_(ttl_seconds), max_sessions_(max_sessions) {}
  SessionTable(const SessionTable&) = delete;
  SessionTable& operator=(const SessionTable&) = delete;

  // Whether the session is in the table (expired or not).
  bool Contains(const std::string& text);

  enum class UseResult {
    kLoggedIn,     // known, logged in, not expired: now marked used
    kUnknown,      // not in the table
    kExpired,      // idle for too long: now forgotten
    kNotLoggedIn,  // known, but not logged in (or logged out)
  };
  // Checks a session for a command and marks it used when it may run one.
  UseResult Use(const std::string& text, int64_t now);

  // Logs the session out; it stays known. Unknown sessions are ignored.
  void LogOut(const std::string& text);

  // Adds a new session, not logged in, used now. First forgets every
  // expired session and, when the table is still full, the one used
  // longest ago.
  void Add(const std::string& text, int64_t now);

  // A login on the session: false (and the session forgotten when it has
  // expired) when the session is unknown or expired. Otherwise the session
  // is logged in as login when accepted is true, and marked used; logged
  // out when accepted is false.
  bool LogIn(const std::string& text, int64_t now, bool accepted, const std::string& login);

  // Number of sessions in the table.
  size_t Size();

 private:
  struct Session {
    bool logged_in = false;
    std::string login;
    int64_t last_used = 0;                          // server clock, seconds
    std::list<const std::string*>::iterator place;  // in by_use_
  };
  using Map = std::unordered_map<std::string, Session>;

  bool Expired(const Session& session, int64_t now) const {
    return now - session.last_used > ttl_seconds_;
  }
  void Touch(Session* session, int64_t now);
  void Forget(Map::iterator it);

  // Constant after construction.
  const int64_t ttl_seconds_;
  const size_t max_sessions_;

  std::mutex mutex_;  // guards the two fields below
  Map sessions_;
  // Keys of sessions_ (stable: the map's nodes do not move), least
  // recently used first.
  std::list<const std::string*> by_use_;
};
