/*
 * Rethrows a captured exception to pick its text by type; anything not derived from std::exception
 * gets a fixed sentence.
 */
#include "VevivaCore/Sessions/ReadFailure.h"

namespace veviva {

std::string readFailureDescription(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const CodexSessionReaderError& error) {
        return error.message();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "读取失败。";
    }
}

}  // namespace veviva
