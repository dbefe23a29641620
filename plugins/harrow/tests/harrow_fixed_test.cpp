// The entries an ONVIF camera does not offer answer their fixed values, before and after start-up,
// and every entry of the interface that Harrow offers is exported by its plain name.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <type_traits>

#include "plugins/harrow/Harrow.h"

namespace {

template <typename Fn>
struct Arguments;
template <typename... A>
struct Arguments<LONG(COMPAT_STDCALL*)(A...)> {
  using Tuple = std::tuple<A...>;
};

// Calls the entry with every argument zero (nil pointers among them).
template <typename Fn>
LONG CallWithZeros(Fn fn) {
  return std::apply(fn, typename Arguments<Fn>::Tuple{});
}

struct Answer {
  const char* name;
  LONG (*call)();
  LONG expected;
};

#define HARROW_ANSWER(name, result) \
  Answer{#name, [] { return CallWithZeros(static_cast<TPlugin##name##Fn>(&Harrow_##name)); }, result},
const Answer kAnswers[] = {HARROW_FIXED_ENTRIES(HARROW_ANSWER)};
#undef HARROW_ANSWER

TEST(HarrowFixed, EveryFixedEntryAnswersItsValueBeforeAndAfterStartup) {
  EXPECT_EQ(std::size(kAnswers), 47u);
  for (const auto& a : kAnswers) EXPECT_EQ(a.call(), a.expected) << a.name << " before start-up";
  ASSERT_EQ(Harrow_Startup(0, 0), 1);
  for (const auto& a : kAnswers) EXPECT_EQ(a.call(), a.expected) << a.name << " after start-up";
  ASSERT_EQ(Harrow_Cleanup(), 1);
}

TEST(HarrowFixed, ExportedByPlainNames) {
  void* self = dlopen("libHarrow.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(self, nullptr) << dlerror();
  // Harrow serves no registration listener, downloads or serial channel; everything else is there.
  const std::string absent =
      " StartServer StopServer GetFileByName GetFileByTime GetFileDownloadPos StopDownload "
      "TransparentChannelOpen TransparentChannelWrite TransparentChannelClose ";
  int found = 0;
#define HARROW_LOOKUP(name, type)                              \
  if (absent.find(" " #name " ") == std::string::npos) {       \
    EXPECT_NE(dlsym(self, "Harrow_" #name), nullptr) << #name; \
    ++found;                                                   \
  }
  CORVEL_PLUGIN_ENTRIES(HARROW_LOOKUP)
#undef HARROW_LOOKUP
  EXPECT_EQ(found, 63);
  dlclose(self);
}

}  // namespace
