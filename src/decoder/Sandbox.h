#pragma once
/// The cage the decoder helper works in once its libraries are loaded.

namespace zerimo::decoder {

/// Bounds the process's address space and CPU time, forbids core files, and installs a system-call
/// filter that allows what decoding needs (reading and writing the descriptors it holds, memory,
/// threads, time, exit) and refuses everything else: opening files and sockets fails, and running
/// another program or any call not listed ends the process. False when the filter cannot be
/// installed, in which case the helper must not go on.
bool LockDown();

} // namespace zerimo::decoder
