#include "firmware_support/status_flow.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs the steps in order through FW_RETURN_IF_ERROR, recording each evaluation.
struct Chain {
  std::vector<EFI_STATUS> statuses;
  std::vector<size_t> evaluated;

  EFI_STATUS Step(size_t Index) {
    evaluated.push_back(Index);
    return statuses[Index];
  }
  EFI_STATUS Run() {
    for (size_t i = 0; i < statuses.size(); ++i) FW_RETURN_IF_ERROR(Step(i));
    return EFI_SUCCESS;
  }
};

TEST(StatusFlowTest, TheFirstErrorEndsTheChainAndIsReturnedAsIs) {
  struct Case {
    std::vector<EFI_STATUS> statuses;
    EFI_STATUS result;
    std::vector<size_t> evaluated;  // each step once, none after the error
  };
  const Case cases[] = {
      {{EFI_SUCCESS, EFI_SUCCESS}, EFI_SUCCESS, {0, 1}},
      {{EFI_SUCCESS, EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES}, EFI_NOT_FOUND, {0, 1}},
      {{EFI_UNSUPPORTED, EFI_SUCCESS}, EFI_UNSUPPORTED, {0}},
      // A warning is not an error: the chain goes on, and ends in success.
      {{EFI_WARN_UNKNOWN_GLYPH, EFI_SUCCESS}, EFI_SUCCESS, {0, 1}},
  };
  for (const Case &c : cases) {
    Chain chain{c.statuses, {}};
    EXPECT_EQ(chain.Run(), c.result);
    EXPECT_EQ(chain.evaluated, c.evaluated);
  }
}

}  // namespace
