// The target's flash: the user mat (the ROM, Config::romSize bytes) and the
// user boot mat (Config::userBootMatSize bytes) apart from it. Erased bytes
// are 0xFF and programming can only clear bits, as on the chip. The target's
// thread erases, programs and reads it back; the simulator's owner reads it
// and waits for its writes from another thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace k2sim {

enum class FlashArea { UserMat, UserBootMat };

class FlashModel {
public:
    // Both mats erased.
    FlashModel(uint32_t romSize, uint32_t userBootMatSize);

    uint32_t romSize() const { return romSize_; }
    uint32_t areaSize(FlashArea area) const { return area == FlashArea::UserMat ? romSize_ : userBootMatSize_; }

    void erase();  // both mats
    // Erases that range of the user mat (clipped to it).
    void eraseRange(uint32_t offset, size_t count);
    // False (nothing written) when the range leaves the area; each call is one
    // write (see waitWrites).
    bool program(uint32_t offset, const uint8_t* data, size_t count, FlashArea area = FlashArea::UserMat);
    // That range of the area, clipped to it (empty from past its end).
    std::vector<uint8_t> read(uint32_t offset, size_t count, FlashArea area = FlashArea::UserMat) const;

    std::vector<uint8_t> contents(FlashArea area) const;  // the whole area
    size_t programmedBytes() const;                       // user-mat bytes that differ from erased (0xFF)
    // Waits until the flash has been programmed n times since it was made;
    // false after timeoutMs.
    bool waitWrites(int n, int timeoutMs) const;

private:
    std::vector<uint8_t>& areaLocked(FlashArea area);
    const std::vector<uint8_t>& areaLocked(FlashArea area) const;

    const uint32_t romSize_;
    const uint32_t userBootMatSize_;
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<uint8_t> userMat_;
    std::vector<uint8_t> userBootMat_;
    int writes_ = 0;
};

}  // namespace k2sim
