// How the client's calls fail: a code and a sentence inside, an OvcError
// at the boundary, and no exception past it.
#ifndef OVPCD_CLIENT_ERRORS_H
#define OVPCD_CLIENT_ERRORS_H

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "client/ovpcd_client.h"

namespace ovclient {

struct Failure {
    int32_t code = OVC_OK;
    std::string message;

    bool failed() const { return code != OVC_OK; }
    // Records the first failure only: a later one is its consequence.
    bool fail(int32_t why, std::string text) {
        if (!failed()) {
            code = why;
            message = std::move(text);
        }
        return false;
    }
};

// A call's pointers, every one of them needed: false with `sentence` (a
// bad argument) when one is null.
inline bool given(std::initializer_list<const void*> pointers, const char* sentence,
                  Failure& failure) {
    for (const void* pointer : pointers)
        if (pointer == nullptr) return failure.fail(OVC_ERR_BAD_ARGUMENT, sentence);
    return true;
}

// Which filter operation gave a code: the same code means other things
// after a signature test and after a load.
enum class Operation { Probe, ListLevels, Describe, Load };

// "FLT_ERR_READ", "OVC_ERR_STOPPED", or "result N" for a code nobody gives.
std::string resultName(int32_t code);

// The meaning of a failed operation's code with its name in brackets:
// "not a Photo CD image pack (no Photo CD signature) [FLT_ERR_FORMAT]".
std::string resultSentence(Operation operation, int32_t code);

// "768x512".
std::string sizeText(int32_t width, int32_t height);

// Writes `failure` into `error` (when given) and returns its code.
int32_t report(const Failure& failure, OvcError* error) noexcept;
// The same for a code and a sentence that need no memory.
int32_t report(int32_t code, const char* message, OvcError* error) noexcept;

inline constexpr char kNoMemory[] = "not enough memory for the picture";

// Runs `work` (which fills a Failure) as one call of the C interface:
// memory that runs out and any other exception become a failure.
template <typename Work>
int32_t guarded(OvcError* error, Work&& work) noexcept {
    try {
        Failure failure;
        work(failure);
        return report(failure, error);
    } catch (const std::bad_alloc&) {
        return report(OVC_ERR_NO_MEMORY, kNoMemory, error);
    } catch (const std::length_error&) {
        return report(OVC_ERR_NO_MEMORY, kNoMemory, error);
    } catch (const std::exception& unexpected) {
        return report(OVC_ERR_BAD_ARGUMENT, unexpected.what(), error);
    } catch (...) {
        return report(OVC_ERR_BAD_ARGUMENT, "the call failed", error);
    }
}

}  // namespace ovclient

#endif
