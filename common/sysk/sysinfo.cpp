// System services: country settings, code pages, the system drive,
// error modes, restart, beep, NetBIOS call-through and the break handling.
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/reboot.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "calltrace.h"
#include "file_names.h"
#include "internal.h"
#include "sysk_file.h"
#include "sysk_proc.h"
#include "sysk_sem.h"
#include "time_calc.h"

namespace {

using sysk::trace::Call;

// The user's locale, from the environment (LC_ALL, LC_*, LANG); the "C"
// locale when that names none that is installed.
class UserLocale {
 public:
  UserLocale() : loc_(newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0))) {
    if (loc_ == static_cast<locale_t>(0))
      loc_ = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  }
  ~UserLocale() {
    if (loc_ != static_cast<locale_t>(0)) freelocale(loc_);
  }
  UserLocale(const UserLocale&) = delete;
  UserLocale& operator=(const UserLocale&) = delete;
  std::string item(nl_item what) const {
    if (loc_ == static_cast<locale_t>(0)) return {};
    const char* v = nl_langinfo_l(what, loc_);
    return v != nullptr ? v : "";
  }

 private:
  locale_t loc_;
};

// Items 1 to 5; a locale that leaves one empty (the "C" locale has no
// thousands separator or currency) answers as the United States do.
std::string country_item(uint32_t item) {
  UserLocale loc;
  std::string v;
  const char* fallback = "";
  switch (item) {
    case CS_COUNTRY_DECIMAL:
      v = loc.item(RADIXCHAR);
      fallback = ".";
      break;
    case CS_COUNTRY_THOUSANDS:
      v = loc.item(THOUSEP);
      fallback = ",";
      break;
    case CS_COUNTRY_CURRENCY:
      v = loc.item(CRNCYSTR);
      if (!v.empty() && (v[0] == '-' || v[0] == '+' || v[0] == '.')) v.erase(0, 1);
      fallback = "$";
      break;
    case CS_COUNTRY_DATESEP:
      v = sysk::format_separator(loc.item(D_FMT));
      fallback = "/";
      break;
    case CS_COUNTRY_TIMESEP:
      v = sysk::format_separator(loc.item(T_FMT));
      fallback = ":";
      break;
    default:
      break;
  }
  return v.empty() ? std::string(fallback) : v;
}

// Code pages this system can convert, in the order they are listed.
// Tests only: VS_TEST_CODEPAGE_FIRST names a page that leads the list.
void put_test_page_first(std::vector<uint32_t>& pages) {
  const char* v = std::getenv("VS_TEST_CODEPAGE_FIRST");
  if (v == nullptr) return;
  const uint32_t cp = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
  if (cp == 0) return;
  std::erase(pages, cp);
  pages.insert(pages.begin(), cp);
}

const std::vector<uint32_t>& installed_codepages() {
  static const std::vector<uint32_t> pages = [] {
    static const uint32_t candidates[] = {
        437, 737, 775, 850, 852, 855,  857,  860,  861,  862,  863,  864,  865,  866,  869,
        874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 65001};
    std::vector<uint32_t> out;
    for (uint32_t cp : candidates) {
      std::string name = cp == 65001 ? "UTF-8" : "CP" + std::to_string(cp);
      iconv_t cd = iconv_open("UTF-8", name.c_str());
      if (cd == reinterpret_cast<iconv_t>(-1)) continue;
      iconv_close(cd);
      out.push_back(cp);
    }
    put_test_page_first(out);
    return out;
  }();
  return pages;
}

}  // namespace

extern "C" {

CS_RC cs_getcountryinfo(uint32_t item, char* buffer, uint32_t* length) {
  Call ct("cs_getcountryinfo");
  ct.parm("item", item);
  if (sysk::validating()) {
    bool bad = false;
    const uint32_t len = sysk::readable(length, sizeof *length) ? *length : 0;
    if (len > 0 && !sysk::writable(buffer, len)) {
      sysk::vlog("cs_getcountryinfo", "buffer is not a valid pointer");
      bad = true;
    }
    if (!sysk::writable(length, sizeof *length)) {
      sysk::vlog("cs_getcountryinfo", "plen is not a valid pointer");
      bad = true;
    }
    if (bad) return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (item < CS_COUNTRY_DECIMAL || item > CS_COUNTRY_DATEORDER)
    return ct.ret(CS_RC_INVALID_PARAMETER);
  if (length == nullptr || (buffer == nullptr && *length != 0))
    return ct.ret(CS_RC_INVALID_PARAMETER);
  ct.parm("length", *length);

  if (item == CS_COUNTRY_DATEORDER) {
    constexpr uint32_t kNeeded = sizeof CSDATE_FORMAT_1;  // 16 with the NUL
    if (*length == 0) {
      *length = kNeeded;
      return ct.ret(CS_RC_OK);
    }
    if (*length <= kNeeded) return ct.ret(CS_RC_NO_MEMORY);
    const char* answer = nullptr;
    switch (sysk::date_order(UserLocale().item(D_FMT))) {
      case 'm':
        answer = CSDATE_FORMAT_1;
        break;
      case 'd':
        answer = CSDATE_FORMAT_2;
        break;
      case 'y':
        answer = CSDATE_FORMAT_3;
        break;
      default:
        return ct.ret(CS_RC_SYSTEM);
    }
    std::memcpy(buffer, answer, kNeeded);
    *length = kNeeded;
    return ct.ret(CS_RC_OK);
  }

  const std::string v = country_item(item);
  const uint32_t needed = static_cast<uint32_t>(v.size() + 1);
  if (*length == 0) {
    *length = needed;
    return ct.ret(CS_RC_OK);
  }
  if (*length < needed) {
    ct.os_error("GetLocaleInfo RC", 122);
    return ct.ret(sysk::map_nt_error(sysk::kErrInsufficientBuffer));
  }
  std::memcpy(buffer, v.c_str(), needed);
  *length = needed;
  return ct.ret(CS_RC_OK);
}

CS_RC cs_getsystemdrive(char* drive) {
  Call ct("cs_getsystemdrive");
  if (sysk::validating() && !sysk::writable(drive, 2)) {
    sysk::vlog("cs_getsystemdrive", "Invalid return buffer");
    return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (drive == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);
  // One tree: the system drive is drive C.
  drive[0] = 'C';
  drive[1] = '\0';
  return ct.ret(CS_RC_OK);
}

CS_RC cs_getcodepage(uint32_t* codepage) {
  Call ct("cs_getcodepage");
  if (sysk::validating() && !sysk::writable(codepage, sizeof *codepage)) {
    sysk::vlog("cs_getcodepage", "Return parm is not valid");
    return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (codepage == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);
  // 437 unless the user's character set is itself a numbered PC code page.
  uint32_t cp = 437;
  std::string set = sysk::lower(UserLocale().item(CODESET));
  for (const char* prefix : {"cp", "ibm"}) {
    std::size_t n = std::strlen(prefix);
    if (set.size() > n && set.compare(0, n, prefix) == 0 &&
        set.find_first_not_of("0123456789", n) == std::string::npos) {
      cp = static_cast<uint32_t>(std::strtoul(set.c_str() + n, nullptr, 10));
    }
  }
  *codepage = cp;
  ct.parm("codepage", cp);
  return ct.ret(CS_RC_OK);
}

CS_RC cs_getcodepagelist(uint32_t* count, uint32_t* codepages) {
  Call ct("cs_getcodepagelist");
  if (sysk::validating()) {
    if (!sysk::writable(count, sizeof *count)) {
      sysk::vlog("cs_getcodepagelist", "pulCPlen parm is not valid");
      return ct.ret(CS_RC_SYSTEM);
    }
    if (*count > 0 && !sysk::writable(codepages, sizeof(uint32_t) * *count)) {
      sysk::vlog("cs_getcodepagelist", "arCodePage parm is not valid");
      return ct.ret(CS_RC_SYSTEM);
    }
  }
  if (count == nullptr || (codepages == nullptr && *count > 0))
    return ct.ret(CS_RC_INVALID_PARAMETER);
  ct.parm("count", *count);
  const auto& pages = installed_codepages();
  cs_critsec_enter();
  uint32_t filled = 0;
  for (uint32_t cp : pages) {
    if (filled < *count) codepages[filled++] = cp;
  }
  const uint32_t wanted = *count;
  *count = static_cast<uint32_t>(pages.size());
  cs_critsec_exit();
  if (wanted > 0 && wanted < pages.size()) return ct.ret(CS_RC_NO_MEMORY);
  return ct.ret(CS_RC_OK);
}

CS_RC cs_seterrormode(uint32_t flags) {
  Call ct("cs_seterrormode");
  ct.parm("flags", flags);
  // No message boxes here and misaligned accesses are the processor's
  // business: nothing to switch.
  return ct.ret(CS_RC_OK);
}

CS_RC cs_osreboot(void) {
  Call ct("cs_osreboot");
  sync();
  if (reboot(RB_AUTOBOOT) != 0) {
    int e = errno;
    ct.os_error("ExitWindowsEx failed", e);
    return ct.ret(sysk::map_errno(e));
  }
  timespec wait{30, 0};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
  ct.event("Reboot timeout");
  return ct.ret(CS_RC_SYSTEM);
}

CS_RC cs_beep(void) {
  Call ct("cs_beep");
  // The bell of the controlling terminal, when there is one; the call takes
  // the tone's 200 ms either way.
  int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    ssize_t ignored = write(fd, "\a", 1);
    (void)ignored;
    close(fd);
  }
  timespec tone{0, 200 * 1000000L};
  while (nanosleep(&tone, &tone) != 0 && errno == EINTR) {
  }
  return ct.ret(CS_RC_OK);
}

CS_RC cs_querylogodisplaytime(uint32_t* milliseconds) {
  Call ct("cs_querylogodisplaytime");
  if (milliseconds == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);
  *milliseconds = 2000;
  return ct.ret(CS_RC_OK);
}

CS_RC cs_netbios(void* ncb, CS_NETBIOS_SUBMIT submit) {
  Call ct("cs_netbios");
  ct.parm("ncb", static_cast<const void*>(ncb));
  if (sysk::validating()) {
    bool bad = false;
    if (ncb == nullptr) {
      sysk::vlog("cs_netbios", "Invalid parameter");
      bad = true;
    }
    if (submit == nullptr) {
      sysk::vlog("cs_netbios", "Invalid parameter");
      bad = true;
    }
    if (bad) return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  if (ncb == nullptr || submit == nullptr) return ct.ret(CS_RC_INVALID_PARAMETER);
  unsigned char rc = submit(ncb);
  ct.value("NetBIOS RC", rc);
  return ct.ret(CS_RC_OK);
}

CS_RC cs_signal_clearfocus(void) {
  Call ct("cs_signal_clearfocus");
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGINT, &sa, nullptr) != 0) {
    int e = errno;
    ct.os_error("SetConsoleCtrlHandler RC", e);
    uint32_t w = sysk::errno_to_winerr(e);
    return ct.ret(static_cast<CS_RC>(CS_RC_SYSTEM + (w != 0 ? w : static_cast<uint32_t>(e))));
  }
  return ct.ret(CS_RC_OK);
}

CS_RC cs_locmem_free(void* block) {
  Call ct("cs_locmem_free");
  ct.parm("block", static_cast<const void*>(block));
  if (sysk::validating() && block == nullptr) {
    sysk::vlog("cs_locmem_free", "Parm is null");
    return ct.ret(CS_RC_INVALID_PARAMETER);
  }
  std::free(block);
  return ct.ret(CS_RC_OK);
}

}  // extern "C"
