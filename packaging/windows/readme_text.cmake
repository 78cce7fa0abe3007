# The README as the text file the package installs, with Windows line ends for Notepad.
configure_file(${INPUT} ${OUTPUT} COPYONLY)
file(READ ${OUTPUT} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
