// for n in -preserve_img -image64K -image128K -allscript -noparseback -donotaddsource; do printf %s "$n" | md5sum | cut -c1-32 | tr a-f A-F; done
#include "HiddenOptions.h"

namespace quirepress {

const char16_t* const kHiddenOptionDigests[kHiddenOptionCount] = {
    u"15F28D60F45EE579E91A699FD4DBF608",
    u"EBEBECC4F5FCE5B9BFA46E4BEC0EE96B",
    u"D816CF23074FCCA11EE9CD918FD9CC25",
    u"FF916CA6F547F1AE44FC1E31CB4E97C9",
    u"7979B913C386C90CB55D2DB8D0683AA4",
    u"08A9735C8EEBB24D86F181A5E7F62768",
};

}  // namespace quirepress
