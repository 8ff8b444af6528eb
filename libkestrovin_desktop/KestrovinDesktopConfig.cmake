# find_package(KestrovinDesktop CONFIG) gives the imported target
# KestrovinDesktop::kestrovin-desktop: libkestrovin-desktop and its header <kestrovin/desktop.h>.
include("${CMAKE_CURRENT_LIST_DIR}/KestrovinDesktopTargets.cmake")
