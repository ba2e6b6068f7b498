// The language the operator reads the writer's texts in.
#pragma once

namespace k2 {

enum class Language { Japanese, English };

}  // namespace k2
