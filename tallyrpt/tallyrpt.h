// TALLYRPT's run, phase by phase.
#pragma once

#include "program.h"

namespace zel {

void run_tallyrpt(Program& program);

}  // namespace zel
