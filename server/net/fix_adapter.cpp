// The venue thread's end of the FIX front; see fix_adapter.h.
#include "server/net/fix_adapter.h"

#include <cstdlib>
#include <stdexcept>

namespace zve::net {

// Links the venue thread to the FIX shards in both directions. Shard requests are posted to the
// venue thread, run against the venue, and followed by a flush request. Reports coming back wait
// in reports_, move to committing_ when a batch is taken, and reach the front only at its release.
// Without a front, outgoing calls do nothing.
FixAdapter::FixAdapter(VenueThread& venue_thread, CommitGate& gate, PasswordChecks& checks,
                       const ServeOptions& options)
    : vt_(venue_thread), gate_(gate), checks_(checks), options_(options) {}

// Joins the front's threads while the members their callbacks use still exist.
FixAdapter::~FixAdapter() {
  Stop();
}

// The FIX threads log through the venue's thread, where every log line is written.
void FixAdapter::Start() {
  if (!options_.fix_port) return;
  const EdgeLimits& l = options_.limits;
  FixOptions fix;
  fix.bind = options_.bind;
  fix.port = *options_.fix_port;
  fix.store_folder = FixStoreFolder(options_.db_path);
  if (fix.store_folder.empty()) {
    // A database in memory keeps nothing across a restart; neither do its sessions.
    char temp[] = "/tmp/zve-fix-XXXXXX";
    // mkdtemp fills in the X's in place, so temp must be a writable array.
    if (!mkdtemp(temp)) throw std::runtime_error("cannot make a folder for the FIX sessions");
    fix.store_folder = temp;
  }
  // Copied because fix is moved into the front before the last log line needs the path.
  const std::string folder = fix.store_folder;
  fix.threads = options_.fix_threads;
  fix.max_connections = l.max_fix_connections;
  fix.max_connections_per_address = l.max_fix_connections_per_address;
  fix.logon_grace_ms = l.fix_logon_grace_ms;
  fix.graced_per_address = l.fix_graced_per_address;
  fix.logon_timeout_ms = l.fix_logon_timeout_ms;
  fix.max_output = l.max_fix_output;
  fix.store_window = l.fix_store_window;
  fix.store_reserve = l.fix_store_reserve;
  fix.requests_per_second = l.fix_requests_per_second;
  fix.log = [this](const std::string& line) {
    asio::post(vt_.io, [this, line] { vt_.Log(line); });
  };
  front_ = std::make_unique<FixFront>(std::move(fix), *this);
  vt_.Log("fix port " + std::to_string(front_->port()) + ", sessions kept in " + folder);
}

void FixAdapter::Report(venue::OrderReport report) {
  vt_.role.AssertHere();
  reports_.push_back(std::move(report));
  gate_.ScheduleFlush();
}

// Not held: the answer carries nothing a batch wrote.
void FixAdapter::AnswerLogOn(venue::ConnId conn, int number, const std::string& refusal) {
  if (front_) front_->AnswerLogOn(conn, number, refusal);
}

void FixAdapter::EndProgram(venue::ConnId conn, const std::string& text) {
  if (!front_) return;
  gate_.HoldAnswer([this, conn, text] { front_->EndProgram(conn, text); });
}

void FixAdapter::News(const std::string& line, bool always) {
  if (front_) front_->News(line, always);
}

void FixAdapter::PublishDepth() {
  if (!front_) return;
  std::vector<venue::DepthPicture> pictures = vt_.venue->ChangedPictures();
  // Publish posts to every shard, so when no book changed none is woken.
  if (!pictures.empty()) front_->Publish(std::move(pictures));
}

// The pointer goes into the map and holds until ProgramClosed erases the entry.
const std::string* FixAdapter::AddressOf(venue::ConnId conn) const {
  vt_.role.AssertHere();
  auto it = addresses_.find(conn);
  return it == addresses_.end() ? nullptr : &it->second;
}

// From a shard's thread: the task runs on the venue's, and what it produced is let out.
void FixAdapter::RunOnVenue(std::function<void(venue::Venue&)> task) {
  asio::post(vt_.io, [this, task = std::move(task)] {
    vt_.role.AssertHere();
    task(*vt_.venue);
    // A task may be a shard's whole inbox: fifty queued orders ask for one flush here, not fifty.
    gate_.ScheduleFlush();
  });
}

void FixAdapter::ProgramConnected(venue::ConnId conn, const std::string& address) {
  vt_.role.AssertHere();
  // Stored first, so AddressOf already answers while the venue handles the connection.
  addresses_[conn] = address;
  vt_.venue->ConnectedProgram(conn, address);
}

void FixAdapter::ProgramClosed(venue::ConnId conn) {
  vt_.role.AssertHere();
  addresses_.erase(conn);
  checks_.Drop(conn);
  vt_.venue->Disconnected(conn);
}

void FixAdapter::TakeForBatch() {
  vt_.role.AssertHere();
  // The previous batch must have been released: whatever committing_ still held would be cleared
  // below. With three reports waiting, committing_ gets the three and reports_ restarts empty.
  committing_.swap(reports_);
  reports_.clear();
}

void FixAdapter::ReleaseBatch() {
  vt_.role.AssertHere();
  std::vector<venue::OrderReport> reports;
  // Leaves committing_ empty for the next TakeForBatch.
  reports.swap(committing_);
  if (front_ && !reports.empty()) front_->Deliver(std::move(reports));
}

}  // namespace zve::net
