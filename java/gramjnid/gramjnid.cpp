// The natives of com.vantrel.telephony.calbrix.RecoKQ: the working path of
// compiled grammars, and the grammar compiler (libgrmcmp31.so of the
// installation directory, the one this library lives in) bound on first use.
#include <dlfcn.h>
#include <jni.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "grmcmp31.h"
#include "jnikit.h"
#include "vsbase/oscall.h"
#include "vsbase/path.h"

#define RECO_NATIVE(type, name) \
  extern "C" JNIEXPORT type JNICALL Java_com_vantrel_telephony_calbrix_RecoKQ_##name

namespace {

constexpr char kCompiler[] = "libgrmcmp31.so";
constexpr std::size_t kPathArea = 512;

struct Compiler {
  decltype(&KtGetVersion) version = nullptr;
  decltype(&KtCompileGrammar) compile = nullptr;
  decltype(&KtConvertFilename) convert = nullptr;
  decltype(&KtGetMessage) message = nullptr;
  decltype(&KtDelete) release = nullptr;
  bool loaded = false;
  bool reported = false;
};

std::mutex compiler_lock;
Compiler compiler;  // guarded by compiler_lock; set once loaded

// The directory of this library.
std::string own_directory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&own_directory), &info) == 0 || info.dli_fname == nullptr)
    return ".";
  const std::string file = info.dli_fname;
  const std::size_t slash = file.find_last_of('/');
  return slash == std::string::npos ? "." : file.substr(0, slash);
}

template <typename Fn>
Fn bind(void* module, const char* name) {
  return reinterpret_cast<Fn>(dlsym(module, name));
}

// The compiler's entries, loading it when not loaded yet; a failed load is
// reported once per process and tried again by a later call.
Compiler init() {
  std::lock_guard guard(compiler_lock);
  if (compiler.loaded) return compiler;
  const std::string path = own_directory() + "/" + kCompiler;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    if (!compiler.reported) {
      const char* why = dlerror();
      std::printf(
          "ERROR: Reco plugin cannot open %s. Please make Quaderon Voice Server is installed: "
          "%s\n",
          kCompiler, why != nullptr ? why : "");
      std::fflush(stdout);
      compiler.reported = true;
    }
    return compiler;
  }
  compiler.version = bind<decltype(&KtGetVersion)>(module, "KtGetVersion");
  compiler.compile = bind<decltype(&KtCompileGrammar)>(module, "KtCompileGrammar");
  compiler.convert = bind<decltype(&KtConvertFilename)>(module, "KtConvertFilename");
  compiler.message = bind<decltype(&KtGetMessage)>(module, "KtGetMessage");
  compiler.release = bind<decltype(&KtDelete)>(module, "KtDelete");
  compiler.loaded = true;
  return compiler;
}

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : fallback;
}

}  // namespace

RECO_NATIVE(jstring, getCpPath)(JNIEnv* env, jclass) {
  const std::string path = env_or("QXJ_DRIVE", "C:") + env_or("QXJ_DIR", "\\calbx") + "\\VXML";
  if (path.size() >= kPathArea) return nullptr;
  const std::string native = vsbase::native_path(path);
  vsbase::os::mkdir(native.c_str(), 0775);  // an existing directory or a failure is no error
  return env->NewStringUTF(native.c_str());
}

RECO_NATIVE(jboolean, compileBNFToFSG)
(JNIEnv* env, jclass, jstring first, jstring second, jint code_page) {
  const Compiler c = init();
  if (!c.loaded || c.compile == nullptr || c.message == nullptr) return JNI_TRUE;
  const auto directory = jnikit::utf(env, first, jnikit::Missing::fail);
  const auto grammar = jnikit::utf(env, second, jnikit::Missing::fail);
  if (!directory || !grammar) return JNI_TRUE;
  const KtPair pairs[] = {{"bnfFile", grammar->c_str(), 0},
                          {"fsgDirectory", directory->c_str(), 0},
                          {"codePage", nullptr, code_page},
                          {"safeFilenames", nullptr, 1}};
  const int32_t count = c.convert != nullptr ? 4 : 3;
  if (c.compile(count, pairs) != 0) {
    c.message();
    return JNI_TRUE;
  }
  return JNI_FALSE;
}

RECO_NATIVE(jbyteArray, ruleNameToFSGName)(JNIEnv* env, jclass, jbyteArray rule) {
  const Compiler c = init();
  if (!c.loaded || c.convert == nullptr || rule == nullptr) return rule;
  const jsize n = env->GetArrayLength(rule);
  if (n == 0) return rule;
  std::vector<char> name(static_cast<std::size_t>(n) + 1, '\0');
  env->GetByteArrayRegion(rule, 0, n, reinterpret_cast<jbyte*>(name.data()));
  char* result = nullptr;
  if (c.convert(1, name.data(), &result) != 0 || result == nullptr) return rule;
  const auto length = static_cast<jsize>(std::strlen(result));
  jbyteArray out = env->NewByteArray(length);
  if (out != nullptr)
    env->SetByteArrayRegion(out, 0, length, reinterpret_cast<const jbyte*>(result));
  if (c.release != nullptr) c.release(result);
  if (out == nullptr) {
    std::printf("ERROR: KQ reco plugin cannot create NewByteArray size=%d\n", length);
    std::fflush(stdout);
    return rule;
  }
  return out;
}
