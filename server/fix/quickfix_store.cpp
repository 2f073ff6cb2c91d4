// QuickFIX's MessageStore over a session's files: each call goes to the SessionStore, which
// keeps the turn's changes in memory until the gateway flushes them. Nothing here throws
// IOException for a write, because nothing is written here: a failed write is the flush's, and
// it is logged there while the session goes on.
#include "server/fix/quickfix_store.h"

#include <ctime>
#include <stdexcept>

namespace zve {
namespace fix {

namespace {

std::int64_t NowSeconds() {
  return static_cast<std::int64_t>(::time(nullptr));
}

}  // namespace

class SessionFileStore final : public FIX::MessageStore {
 public:
  SessionFileStore(const std::string& folder, const std::string& name,
                   const StoreSettings& settings, const SessionStore::Log& log)
      : files_(folder, name, settings, log, NowSeconds()) {}

  bool set(int seq, const std::string& message) throw(FIX::IOException) override {
    files_.Set(seq, message);
    return true;
  }
  void get(int begin, int end, std::vector<std::string>& out) const
      throw(FIX::IOException) override {
    files_.Get(begin, end, out);
  }
  int getNextSenderMsgSeqNum() const throw(FIX::IOException) override {
    return files_.next_sender();
  }
  int getNextTargetMsgSeqNum() const throw(FIX::IOException) override {
    return files_.next_target();
  }
  void setNextSenderMsgSeqNum(int seq) throw(FIX::IOException) override {
    files_.SetNextSender(seq);
  }
  void setNextTargetMsgSeqNum(int seq) throw(FIX::IOException) override {
    files_.SetNextTarget(seq);
  }
  void incrNextSenderMsgSeqNum() throw(FIX::IOException) override {
    files_.SetNextSender(files_.next_sender() + 1);
  }
  void incrNextTargetMsgSeqNum() throw(FIX::IOException) override {
    files_.SetNextTarget(files_.next_target() + 1);
  }
  FIX::UtcTimeStamp getCreationTime() const throw(FIX::IOException) override {
    return FIX::UtcTimeStamp(static_cast<time_t>(files_.created_s()));
  }
  // QuickFIX's reset at the end of the session's day (and at a Logon that asks for it).
  void reset() throw(FIX::IOException) override { files_.Reset(NowSeconds()); }
  // The files are this process's alone, so a refresh has nothing to read: it writes.
  void refresh() throw(FIX::IOException) override { files_.Flush(); }

  void Flush() { files_.Flush(); }

 private:
  SessionStore files_;
};

StoreFactory::~StoreFactory() {
  for (SessionFileStore* store : stores_) delete store;
}

FIX::MessageStore* StoreFactory::create(const FIX::SessionID& sid) {
  const std::string name = sid.getBeginString().getValue() + "-" +
                           sid.getSenderCompID().getValue() + "-" +
                           sid.getTargetCompID().getValue();
  SessionFileStore* store = new SessionFileStore(folder_, name, settings_, log_);
  stores_.insert(store);
  return store;
}

void StoreFactory::destroy(FIX::MessageStore* store) {
  auto it = stores_.find(static_cast<SessionFileStore*>(store));
  if (it == stores_.end()) return;
  stores_.erase(it);
  delete static_cast<SessionFileStore*>(store);
}

void StoreFactory::FlushAll() {
  for (SessionFileStore* store : stores_) store->Flush();
}

}  // namespace fix
}  // namespace zve
