# SPDX-License-Identifier: GPL-3.0-or-later
# cmake -DPOT=po/snimkovna.pot -P pot-header.cmake
# xgettext opens a new .pot with its boilerplate ("SOME DESCRIPTIVE TITLE.",
# "Copyright (C) YEAR ..."): the comments above the header entry become ours.
file(READ ${POT} text)
string(FIND "${text}" "#, fuzzy\nmsgid \"\"" header)
if(header LESS 0)
  message(FATAL_ERROR "${POT}: no header entry")
endif()
string(SUBSTRING "${text}" ${header} -1 rest)
file(WRITE ${POT} "# Texts of Snímkovna, extracted from its sources by xgettext.\n"
                  "# SPDX-License-Identifier: GPL-3.0-or-later\n${rest}")
