// Allocation and freeing of documents and of the lists that hang off them.
#include "nvr/lib/recording/document/document.h"

#include <cstdlib>

NvrDocument* nvrxml_alloc_document() {
    return static_cast<NvrDocument*>(std::calloc(1, sizeof(NvrDocument)));
}

static void free_days(NvrDay* day) {
    while (day) {
        for (NvrSchedule* s = day->schedules; s;) {
            NvrSchedule* next = s->next;
            std::free(s);
            s = next;
        }
        for (NvrDate* d = day->dates; d;) {
            NvrDate* next = d->next;
            std::free(d);
            d = next;
        }
        NvrDay* next = day->next;
        std::free(day);
        day = next;
    }
}

void nvrxml_free_camera(NvrCamera* camera, uint32_t flag) {
    if (!camera) return;
    free_days(camera->days);
    camera->days = nullptr;
    if (flag) std::free(camera);
}

void nvrxml_free_list(NvrGeneral* general, uint32_t flag) {
    if (!general) return;
    for (NvrCamIpEntry* e = general->camip_list; e;) {
        NvrCamIpEntry* next = e->next;
        std::free(e);
        e = next;
    }
    general->camip_list = nullptr;
    if (flag) std::free(general);
}

int nvrxml_free_document(NvrDocument* doc, uint32_t flag) {
    if (!doc) return 0;
    // Every slot is visited, not just the counted ones: a caller may have
    // lowered a count after filling a record.
    for (NvrCamera& c : doc->cameras) nvrxml_free_camera(&c, 0);
    for (NvrCameraServer& s : doc->camsvrs)
        for (NvrCamera& c : s.cameras) nvrxml_free_camera(&c, 0);
    nvrxml_free_list(&doc->general, 0);
    if (flag & 1) std::free(doc);
    return 0;
}
