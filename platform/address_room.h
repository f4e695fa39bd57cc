// SPDX-License-Identifier: MIT
// Whether the process could still map a block of the given size: Qt's own code does not survive
// every allocation that fails, so work that needs much of it asks first.
#pragma once

#include <cstddef>

bool addressRoomFor(std::size_t bytes);
