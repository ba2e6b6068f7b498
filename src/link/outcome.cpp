/*
 * Gives each JobEnd a fixed lower-case name; a value outside the enumeration falls past the switch
 * to "?".
 */
#include "link/outcome.h"

namespace k2 {

const char* JobEndName(JobEnd end) {
    switch (end) {
    case JobEnd::Completed: return "completed";
    case JobEnd::Failed: return "failed";
    case JobEnd::Cancelled: return "cancelled";
    case JobEnd::VerifyDifference: return "verify difference";
    case JobEnd::Refused: return "refused";
    }
    return "?";
}

}  // namespace k2
