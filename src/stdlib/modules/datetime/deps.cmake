# Time zones come from the system's zone database (tzdata), read by zones.cc: no library.
