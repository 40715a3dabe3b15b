# effects of the design module: appended to the lists of CMakeLists.txt.
