// The "Search Results" list without a toolkit: each answering camera server once (address and
// port), its row texts, the row a new one goes in (name, then address, ordinal; equal rows keep
// their arrival order) and whether a placed camera of the working copy already is on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nvr/viewer/camera/kxc_search_camera.h"

class ConfigSystem;

struct CFG_FoundRow {
    std::u16string name;     // the camera names, 390 "Unknown" without
    std::u16string address;  // the host name, else the dotted address
    std::u16string model;
    size_t result = 0;  // index into the results
    bool registered = false;
};

class CFG_FoundCameraServers {
  public:
    // Takes a result in: false (nothing kept) when one of the same address and port is listed.
    // Else the row it goes in is returned through `row`.
    bool Add(const ResponsePacket& packet, const ConfigSystem& config, size_t& row);
    const std::vector<CFG_FoundRow>& Rows() const { return rows_; }
    const ResponsePacket& Result(size_t index) const { return results_[index]; }
    void MarkRegistered(size_t row) { rows_[row].registered = true; }
    // What Add on a row hands the document: the address (host name, else dotted), the port text
    // and the camera names.
    std::u16string AddressOf(size_t row) const;
    std::u16string PortOf(size_t row) const;

  private:
    std::vector<ResponsePacket> results_;
    std::vector<CFG_FoundRow> rows_;
};

// The first row whose name is greater than `name`, or whose name equals it and whose address is
// greater than `address`; the end when none is.
size_t CFG_FindInsertRow(const std::vector<CFG_FoundRow>& rows, const std::u16string& name,
                         const std::u16string& address);

// A camera placed in a zone of the working copy is on a server of this port (its live port text
// read as a number) and, when `hostName` is given, whose recording host is it (case ignored),
// else whose live host is `dotted`.
bool CFG_IsRegistered(const ConfigSystem& config, const std::u16string& hostName,
                      const std::u16string& dotted, int32_t port);
