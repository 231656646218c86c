// A call that names its password twice: the value given first is overwritten before it is freed.
#include <malloc.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "main/arguments.hpp"
#include "main/command_table.hpp"

namespace {

// While a test watches for a text, every block freed through operator delete is searched for it.
std::atomic<bool> watching{false};
std::string_view watched;
std::atomic<int> freed_copies{0};

void search_freed_block(void* block) {
  if (block == nullptr || !watching.load()) return;
  const std::string_view bytes(static_cast<const char*>(block), ::malloc_usable_size(block));
  if (bytes.find(watched) != std::string_view::npos) ++freed_copies;
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
  search_freed_block(block);
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
  search_freed_block(block);
  std::free(block);
}

namespace qorm {
namespace {

// The call's text is read as the bridge reads it, its arguments as the command table says, and the
// password is wiped as the archive commands wipe it. The reader keeps only the second password;
// the first must be zeros before its memory is freed, whether the call is then read or refused.
TEST(CallSecrets, ARepeatedPasswordIsWipedBeforeItIsDropped) {
  static constexpr std::string_view first = "first-secret";
  const struct {
    const char* what;
    std::string message;
    bool read;
  } cases[] = {
      {"read",
       R"({"cmd":"export_encrypted_run","args":{"folder":"/r/m","password":"first-secret",)"
       R"("password":"a-second-longer-password"}})",
       true},
      {"refused",
       R"({"cmd":"export_encrypted_run","args":{"folder":7,"password":"first-secret",)"
       R"("password":"a-second-longer-password"}})",
       false},
  };
  const CommandEntry* entry = find_command("export_encrypted_run");
  ASSERT_NE(entry, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    freed_copies = 0;
    watched = first;
    watching = true;
    {
      auto call = parse_json(c.message);
      ASSERT_TRUE(call.has_value());
      Json args = std::move((*call)["args"]);
      auto read = read_arguments(entry->name, entry->args, args);
      EXPECT_EQ(read.ok(), c.read);
      if (read) read->wipe("password");
    }
    watching = false;
    EXPECT_EQ(freed_copies.load(), 0);
  }
}

}  // namespace
}  // namespace qorm
