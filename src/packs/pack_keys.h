// The keys the program opens its packs with. They are build settings: the
// build writes their definitions into a generated source from the key folder
// it was given (or from a development set it generates in the build folder).
#pragma once

#include "packs/protected_pack.h"

namespace orva::packs {

const PackKeys& QvPackKeys();
const PackKeys& VelmorPackKeys();

}  // namespace orva::packs
