// Running commands and handing the environment back to the parent.
// NOTE: interim; the command module replaces this file.
#pragma once

namespace ovrin {

bool t_SaveEnviron();

}  // namespace ovrin
