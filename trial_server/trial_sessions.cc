/*
 * Every method takes the one mutex, then works on two structures that must stay in step: the map
 * from session text to Session, and by_use_, a list of pointers to the map's keys ordered from
 * least to most recently used. Touch moves an entry to the list's end, and Forget removes it from
 * both structures.
 */
#include "trial_server/trial_sessions.h"

bool SessionTable::Contains(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessions_.count(text) != 0;
}

SessionTable::UseResult SessionTable::Use(const std::string& text, int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(text);
  if (it == sessions_.end()) return UseResult::kUnknown;
  // Expiry is checked before the login state, so an idle session that was logged out still answers
  // kExpired and is forgotten.
  if (Expired(it->second, now)) {
    Forget(it);
    return UseResult::kExpired;
  }
  if (!it->second.logged_in) return UseResult::kNotLoggedIn;
  Touch(&it->second, now);
  return UseResult::kLoggedIn;
}

void SessionTable::LogOut(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(text);
  if (it != sessions_.end()) it->second.logged_in = false;
}

void SessionTable::Add(const std::string& text, int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The least recently used come first: the expired ones are a prefix.
  while (!by_use_.empty()) {
    auto oldest = sessions_.find(*by_use_.front());
    if (!Expired(oldest->second, now)) break;
    Forget(oldest);
  }
  // Example: max 3 with three live sessions; the front of by_use_ is forgotten, so after the add
  // there are three again.
  if (!by_use_.empty() && sessions_.size() >= max_sessions_) {
    Forget(sessions_.find(*by_use_.front()));
  }
  auto [it, added] = sessions_.try_emplace(text);
  if (!added) return;  // random texts do not repeat; a known one stays as it is
  it->second.last_used = now;
  // Each session keeps the position of its own list node, so Touch and Forget reach it without
  // searching the list.
  it->second.place = by_use_.insert(by_use_.end(), &it->first);
}

bool SessionTable::LogIn(const std::string& text, int64_t now, bool accepted,
                         const std::string& login) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(text);
  if (it == sessions_.end()) return false;
  if (Expired(it->second, now)) {
    Forget(it);
    return false;
  }
  // A refused login leaves last_used as it was, so a stream of bad logins does not keep an idle
  // session alive.
  it->second.logged_in = accepted;
  if (accepted) {
    it->second.login = login;
    Touch(&it->second, now);
  }
  return true;
}

size_t SessionTable::Size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessions_.size();
}

void SessionTable::Touch(Session* session, int64_t now) {
  session->last_used = now;
  // splice relinks the node in constant time and leaves session->place valid.
  by_use_.splice(by_use_.end(), by_use_, session->place);
}

void SessionTable::Forget(Map::iterator it) {
  // The list node goes first, because erasing the map node destroys the place iterator stored in
  // it.
  by_use_.erase(it->second.place);
  sessions_.erase(it);
}
