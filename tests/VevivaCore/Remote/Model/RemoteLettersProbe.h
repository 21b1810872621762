#pragma once
#include "VevivaCore/Remote/Model/RemoteLetters.h"

namespace veviva {

// Where the rotation stands, set by the tests to bring it back to a given letter.
class RemoteLettersProbe {
public:
    static int& nextLetter(RemoteLetters& letters) { return letters.nextLetter; }
};

}  // namespace veviva
