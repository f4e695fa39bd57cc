// SPDX-License-Identifier: MIT
// What went wrong, in the few kinds the program tells apart: one classification for every place that
// catches a failure, and one wording for each kind on standard error.
#pragma once

#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

enum class FailureKind { OutOfMemory, Log, Socket, Settings, Other };

// The program's own failures: their kind, their message (the box's text) and the file or address
// they concern, as a person would look for it (empty when unknown).
class ReceiverFailure : public std::runtime_error
{
public:
    ReceiverFailure(FailureKind kind, const std::string& message, std::string object)
        : std::runtime_error(message), m_kind(kind), m_object(std::move(object))
    {
    }
    FailureKind kind() const noexcept { return m_kind; }
    const std::string& object() const noexcept { return m_object; }

private:
    FailureKind m_kind;
    std::string m_object;
};

struct FailureFacts
{
    FailureKind kind = FailureKind::Other;
    std::string message; // "Unknown failure" for what is not an exception
    std::string object;
};

inline FailureFacts classify(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ReceiverFailure& e) {
        return {e.kind(), e.what(), e.object()};
    } catch (const std::bad_alloc& e) {
        return {FailureKind::OutOfMemory, e.what(), {}};
    } catch (const std::exception& e) {
        return {FailureKind::Other, e.what(), {}};
    } catch (...) {
        return {FailureKind::Other, "Unknown failure", {}};
    }
}

inline bool isOutOfMemory(const std::exception_ptr& failure)
{
    return failure && classify(failure).kind == FailureKind::OutOfMemory;
}

// The one line for memory that ran out, saying what it cost: "the run ends", "an event was dropped".
// Makes no allocation of its own.
inline void tellOutOfMemory(const char* cost) noexcept
{
    std::fprintf(stderr, "qzr-signal-receiver: out of memory; %s\n", cost);
    std::fflush(stderr);
}
