/*
 * Holds both mats as byte vectors behind one mutex, so that one thread can program while another
 * looks on. Reads return copies made under the lock. Each successful program() raises a write
 * count and wakes waitWrites(); erasing leaves the count alone.
 */
#include "sim/flash_model.h"

#include <algorithm>
#include <chrono>

namespace k2sim {

FlashModel::FlashModel(uint32_t romSize, uint32_t userBootMatSize)
    : romSize_(romSize),
      userBootMatSize_(userBootMatSize),
      userMat_(romSize, 0xFF),
      userBootMat_(userBootMatSize, 0xFF) {}

void FlashModel::erase() {
    std::lock_guard<std::mutex> lk(m_);
    std::fill(userMat_.begin(), userMat_.end(), 0xFF);
    std::fill(userBootMat_.begin(), userBootMat_.end(), 0xFF);
}

void FlashModel::eraseRange(uint32_t offset, size_t count) {
    std::lock_guard<std::mutex> lk(m_);
    // Must come before the subtraction below, which would wrap for an offset past the end.
    if (offset >= userMat_.size()) return;
    count = std::min(count, userMat_.size() - offset);
    std::fill_n(userMat_.begin() + offset, count, 0xFF);
}

bool FlashModel::program(uint32_t offset, const uint8_t* data, size_t count, FlashArea area) {
    std::lock_guard<std::mutex> lk(m_);
    std::vector<uint8_t>& flash = areaLocked(area);
    // Subtracting instead of adding offset and count avoids overflow; the first test keeps the
    // subtraction from wrapping.
    if (offset > flash.size() || count > flash.size() - offset) return false;
    // Programming 0x3C over 0xF0 leaves 0x30; only an erase brings bits back to 1.
    for (size_t i = 0; i < count; ++i) flash[offset + i] &= data[i];
    ++writes_;
    cv_.notify_all();
    return true;
}

std::vector<uint8_t> FlashModel::read(uint32_t offset, size_t count, FlashArea area) const {
    std::lock_guard<std::mutex> lk(m_);
    const std::vector<uint8_t>& flash = areaLocked(area);
    if (offset >= flash.size()) return {};
    count = std::min(count, flash.size() - offset);
    return std::vector<uint8_t>(flash.begin() + offset, flash.begin() + offset + count);
}

std::vector<uint8_t> FlashModel::contents(FlashArea area) const {
    std::lock_guard<std::mutex> lk(m_);
    return areaLocked(area);
}

size_t FlashModel::programmedBytes() const {
    std::lock_guard<std::mutex> lk(m_);
    return static_cast<size_t>(std::count_if(userMat_.begin(), userMat_.end(), [](uint8_t b) { return b != 0xFF; }));
}

bool FlashModel::waitWrites(int n, int timeoutMs) const {
    std::unique_lock<std::mutex> lk(m_);
    // The count is a running total, so writes made before the call satisfy it at once.
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return writes_ >= n; });
}

// Callers already hold m_; locking it again here would deadlock.
std::vector<uint8_t>& FlashModel::areaLocked(FlashArea area) {
    return area == FlashArea::UserMat ? userMat_ : userBootMat_;
}

const std::vector<uint8_t>& FlashModel::areaLocked(FlashArea area) const {
    return area == FlashArea::UserMat ? userMat_ : userBootMat_;
}

}  // namespace k2sim
