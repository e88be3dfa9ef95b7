// The interactive deletion: pick files by number across pages, confirm, delete.
#pragma once

namespace ravlo {

// The handler of delete without names.
void deleteCliHandle();

}  // namespace ravlo
