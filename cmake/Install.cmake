# Installation and packaging.
install(TARGETS vavodado RUNTIME DESTINATION bin)
