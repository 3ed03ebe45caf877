// Large allocations keep their own mappings after start-up's setting, also once a large block
// has been freed (which otherwise raises the C library's threshold).
#include "core/large_allocations.h"

#include <QtTest>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace corvane;

class TstLargeAllocations : public QObject
{
    Q_OBJECT

private slots:
    void large_blocks_stay_mapped()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the address sanitizer's allocator replaces the C library's");
#elif !defined(__GLIBC__)
        QSKIP("only the GNU C library has this setting");
#else
        map_large_allocations();
        // Freeing a mapped 16 MB block would make blocks below 16 MB come from the heap.
        void *big = std::malloc(16u << 20);
        QVERIFY(big);
        std::memset(big, 1, 16u << 20);
        std::free(big);

        const size_t mapped_before = mallinfo2().hblks;
        void *grown = std::malloc(2u << 20);
        QVERIFY(grown);
        const size_t mapped_after = mallinfo2().hblks;
        std::free(grown);
        QCOMPARE(mapped_after, mapped_before + 1);
#endif
    }
};

QTEST_GUILESS_MAIN(TstLargeAllocations)
#include "tst_large_allocations.moc"
