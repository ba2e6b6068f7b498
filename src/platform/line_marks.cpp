#include "platform/line_marks.h"

namespace k2 {

bool LineMarkDecoder::Decode(const uint8_t* raw, size_t count, std::vector<uint8_t>& out) {
    bool error = false;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = raw[i];
        switch (state_) {
        case State::Data:
            if (b == 0xFF) state_ = State::AfterFF;
            else out.push_back(b);
            break;
        case State::AfterFF:
            if (b == 0x00) {
                state_ = State::AfterFF00;
                break;
            }
            // 0xFF 0xFF is a data 0xFF; anything else cannot follow a mark
            // and is taken as it came.
            out.push_back(0xFF);
            if (b != 0xFF) out.push_back(b);
            state_ = State::Data;
            break;
        case State::AfterFF00:
            out.push_back(b);
            error = true;
            state_ = State::Data;
            break;
        }
    }
    return error;
}

}  // namespace k2
