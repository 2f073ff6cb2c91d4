// QuickFIX's side of the gateway's message store: its MessageStore and MessageStoreFactory over
// the session files of session_store.h. Included only inside the FIX library, since it names
// QuickFIX's types; the files and their checks are session_store.cpp's.
#pragma once

#include <quickfix/MessageStore.h>
#include <quickfix/SessionID.h>

#include <set>
#include <string>

#include "server/fix/session_store.h"

namespace zve {
namespace fix {

class SessionFileStore;

// Stores live on the gateway's thread. A session's changes wait in memory until FlushAll, which
// the gateway calls when its turn ends, before the turn's bytes reach a socket.
class StoreFactory final : public FIX::MessageStoreFactory {
 public:
  StoreFactory(std::string folder, StoreSettings settings, SessionStore::Log log)
      : folder_(std::move(folder)), settings_(settings), log_(std::move(log)) {}
  ~StoreFactory() override;
  FIX::MessageStore* create(const FIX::SessionID& sid) override;
  void destroy(FIX::MessageStore* store) override;
  void FlushAll();

 private:
  std::string folder_;
  StoreSettings settings_;
  SessionStore::Log log_;
  std::set<SessionFileStore*> stores_;
};

}  // namespace fix
}  // namespace zve
