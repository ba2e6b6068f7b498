#include "link/context.h"

namespace k2 {

Context::Context(OperatorChannel& op_, SettingsStore& store_, std::unique_ptr<SerialPort> port)
    : op(op_), store(store_), rom(new rom_image_t) {
    serial.port = std::move(port);
    // A fresh image is erased flash with no block in use.
    for (auto& f : rom->map32.flag) f = 0;
    for (auto& f : rom->map128.flag) f = 0;
    for (auto& f : rom->map256.flag) f = 0;
    for (auto& f : rom->map8192.flag) f = 0;
}

}  // namespace k2
