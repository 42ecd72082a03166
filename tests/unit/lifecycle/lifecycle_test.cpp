#include "backend_fixture.h"
#include "lifecycle/lifecycle.h"

TEST_F(BackendTest, Smoke) {
    ASSERT_TRUE(StartBackend());
}
