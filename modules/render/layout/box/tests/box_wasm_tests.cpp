// Box painting in its wasm32 build (run as the wasm2c translation) logs exactly what the
// native build logs.
#include "aot/runtime/fault_handler.h"
#include "aot/runtime/guard.h"
#include "aot/runtime/memory_base_table.h"
#include "box_wasm_check_c.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

extern "C" std::uint32_t box_paint_all();

// The C library's stdio that the op log's formatting links in; nothing here writes to a file,
// so every call answers EBADF.
extern "C" {
u32 Z_wasi_snapshot_preview1Z_fd_close(struct Z_wasi_snapshot_preview1_instance_t*, u32) { return 8; }
u32 Z_wasi_snapshot_preview1Z_fd_seek(struct Z_wasi_snapshot_preview1_instance_t*, u32, u64, u32, u32) { return 8; }
u32 Z_wasi_snapshot_preview1Z_fd_write(struct Z_wasi_snapshot_preview1_instance_t*, u32, u32, u32, u32) { return 8; }
}

namespace {

int guarded(const std::function<void()>& call) {
  auto body = [&] { call(); };
  return tarvo_aot::runUnderGuard(body);
}

TEST(BoxWasmTest, Wasm32BuildLogsWhatTheNativeBuildLogs) {
  tarvo_aot::installFaultHandler();
  Z_boxcheck_init_module();
  Z_boxcheck_instance_t instance{};
  ASSERT_EQ(guarded([&] { Z_boxcheck_instantiate(&instance, nullptr); }), 0);
  const auto base = reinterpret_cast<uintptr_t>(Z_boxcheckZ_memory(&instance)->data);
  ASSERT_TRUE(tarvo_aot::registerMemoryBase(base));
  ASSERT_EQ(guarded([&] { Z_boxcheckZ___wasm_call_ctors(&instance); }), 0);
  u32 hash = 0;
  ASSERT_EQ(guarded([&] { hash = Z_boxcheckZ_box_paint_all(&instance); }), 0);
  EXPECT_EQ(hash, box_paint_all());
  EXPECT_NE(hash, 2166136261u);  // something was logged
  tarvo_aot::unregisterMemoryBase(base);
  Z_boxcheck_free(&instance);
}

}  // namespace
