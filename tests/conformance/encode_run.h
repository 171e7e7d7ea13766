// One encoding through the public interface: the settings, the pictures put
// (with a copy of each reconstruction), the stream and the side records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conformance/test_pictures.h"
#include "kolvane.h"
#include "support/test_host.h"

namespace conformance {

struct encode_request {
    mpeg_v_settings settings{};
    int pictures = 8;
    int32_t cpu_mode = -1;                 // vantorVideoNew's processor mode
    std::vector<host_frame_list> frame_list;  // empty: no host frame list
    picture_geometry source;               // size and chroma follow the settings
    std::vector<uint32_t> put_flags;       // ORed into the flags of picture n's put (request codes)
};

struct encode_result {
    bool created = false;
    int init_status = -1;
    int put_status = 0;   // the first put that failed, else 0
    int done_status = -1;
    std::string errors;   // the encoder's error messages
    std::string warnings; // and its warnings
    std::vector<uint8_t> stream;
    std::vector<std::vector<uint8_t>> sources;  // planar, in the stream's chroma format
    std::vector<std::vector<uint8_t>> recon;    // planar, in the stream's chroma format
    std::vector<uint32_t> recon_flags;
    std::vector<test_host::memory_output::aux_record> aux;
    bool ok() const { return created && init_status == 0 && put_status == 0 && done_status == 0; }
};

// Encodes request.pictures test pictures: "I420" for 4:2:0, "YUY2" for 4:2:2.
encode_result encode(const encode_request& request);

// Pins the calling thread (and the encoder threads it starts) to `count` of
// the processors it may use, from `first` on, for the life of the object.
// The encoder reads the affinity when it is initialised.
struct scoped_affinity {
    explicit scoped_affinity(int count, int first = 0);
    ~scoped_affinity();
    scoped_affinity(const scoped_affinity&) = delete;
    scoped_affinity& operator=(const scoped_affinity&) = delete;
    bool pinned = false;  // false when fewer processors are usable
private:
    std::vector<uint8_t> saved_;
};

// Processors the calling thread may use.
int usable_processors();

}  // namespace conformance
