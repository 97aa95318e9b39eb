# The last step of `cmake --install`: writes share/zelvo/manifest, every file
# the installation put into its prefix (the manifest itself included), one
# path relative to the prefix a line. The self-updater replaces a folder only
# when it holds nothing else, so a prefix shared with other programs
# (~/.local, /usr/local) is never taken for the application's own folder.
# The installed paths are recorded absolute and without DESTDIR; the manifest
# is written below it.
get_filename_component(zelvo_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
string(LENGTH "${zelvo_prefix}/" zelvo_prefix_length)
set(zelvo_manifest "${zelvo_prefix}/share/zelvo/manifest")
set(zelvo_listed "share/zelvo/manifest")
foreach(zelvo_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  string(FIND "${zelvo_file}" "${zelvo_prefix}/" zelvo_at)
  if(zelvo_at EQUAL 0)
    string(SUBSTRING "${zelvo_file}" ${zelvo_prefix_length} -1 zelvo_relative)
    list(APPEND zelvo_listed "${zelvo_relative}")
  endif()
endforeach()
list(REMOVE_DUPLICATES zelvo_listed)
list(SORT zelvo_listed)
list(JOIN zelvo_listed "\n" zelvo_text)
message(STATUS "Installing: $ENV{DESTDIR}${zelvo_manifest}")
file(WRITE "$ENV{DESTDIR}${zelvo_manifest}" "${zelvo_text}\n")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${zelvo_manifest}")
