#include "jframe.h"

#include "dbifc.h"
#include "gparm.h"

namespace jphone1 {

namespace {

constexpr std::size_t kClientName = 16;
constexpr std::size_t kNodeName = 16;

// Voice databases: key length, record length and the third creation value.
constexpr int kKeyLen = 19;
constexpr int kRecordLen = 4096;
constexpr int kCreateValue = 32;

constexpr jnikit::Target::Style kStyle{jnikit::Codec::utf8, 4400};

}  // namespace

Frame::Frame(JNIEnv* env, jobject obj, bool trace, std::string name)
    : jnikit::Target(env, obj, trace, std::move(name), kStyle) {}

Frame::Frame(JNIEnv* env, jclass cls, jmethodID out, bool trace, std::string name)
    : jnikit::Target(env, cls, out, trace, std::move(name), kStyle) {}

std::string requester(const char* prefix, const std::optional<std::string>& name) {
  std::string r = std::string(prefix) + name.value_or("");
  if (r.size() > kClientName) r.resize(kClientName);
  return r;
}

std::string local_node() {
  char name[kNodeName + 1] = {};
  getgparm(GPARM_GLOBAL_FILE, "zoz_name", name, static_cast<int>(kNodeName));
  return cut(name, sizeof name);
}

int16_t open_database_session(const Frame& f, const std::string& req, int16_t* handle) {
  const std::string node = local_node();
  unsigned char data[DBIFC_SESSION_DATA_SIZE] = {};
  const int16_t rc =
      OpnSesDAE(handle, req.c_str(), node.c_str(), 1, 255, 0, 0, 0, data, sizeof data);
  if (rc != 0)
    f.trace(" --Failed to open database session, OpnSessDAE returned %i, req_name=%s, zoz_name=%s",
            rc, req.c_str(), node.c_str());
  return rc;
}

int16_t check_database(const Frame& f, const std::string& req, const std::string& database,
                       Check what) {
  int16_t session = 0;
  if (const int16_t rc = open_database_session(f, req, &session); rc != 0) return rc;
  if (what != Check::record) f.trace("  database filename=%s", database.c_str());
  unsigned char stats[DBIFC_STATS_SIZE] = {};
  int16_t rc = GetStats(session, database.c_str(), stats);
  if (rc == DBIFC_RC_NO_FILE && what != Check::exists) {
    if (what == Check::record) f.trace("creating new database %s", database.c_str());
    rc = CreateDA(session, database.c_str(), kKeyLen, kRecordLen, kCreateValue);
    if (rc != 0 && what == Check::record) f.trace("--CreateDA returned error response %i", rc);
  }
  CloSesDA(session);
  return rc;
}

}  // namespace jphone1
