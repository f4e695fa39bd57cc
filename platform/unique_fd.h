// SPDX-License-Identifier: MIT
// The owning descriptor type is shared with the log; one definition for the whole program.
#pragma once

#include "store/unique_fd.h"
