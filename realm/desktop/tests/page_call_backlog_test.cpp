// The bound on a realm process's calls on their way to its page: reading is held past it and
// goes on once the page has caught up to half; a new child starts from nothing.
#include <gtest/gtest.h>

#include <vector>

#include "realm/desktop/page_call_backlog.h"

using tarvo::realm::PageCallBacklog;

TEST(PageCallBacklog, HoldsPastTheBoundAndGoesOnAtHalf) {
  PageCallBacklog backlog;
  std::vector<PageCallBacklog::Ticket> tickets(PageCallBacklog::kHoldCalls + 1);
  for (size_t i = 0; i < PageCallBacklog::kHoldCalls; ++i) EXPECT_FALSE(backlog.add(10, tickets[i])) << i;
  EXPECT_TRUE(backlog.add(10, tickets.back())) << "one past the bound holds";
  PageCallBacklog::Ticket more;
  EXPECT_FALSE(backlog.add(10, more)) << "already held";
  tickets.push_back(more);
  size_t delivered = 0;
  while (!backlog.delivered(tickets[delivered])) ++delivered;
  EXPECT_EQ(backlog.calls(), PageCallBacklog::kHoldCalls / 2);
  EXPECT_FALSE(backlog.holding());

  // Bytes count as well: one large call is enough.
  PageCallBacklog bytes;
  PageCallBacklog::Ticket large;
  EXPECT_TRUE(bytes.add(PageCallBacklog::kHoldBytes + 1, large));
  EXPECT_TRUE(bytes.delivered(large));

  // Calls of a child that ended no longer count.
  PageCallBacklog restarted;
  PageCallBacklog::Ticket old;
  restarted.add(PageCallBacklog::kHoldBytes + 1, old);
  restarted.reset();
  EXPECT_FALSE(restarted.holding());
  EXPECT_FALSE(restarted.delivered(old));
  EXPECT_EQ(restarted.calls(), 0u);
  EXPECT_EQ(restarted.bytes(), 0u);
}
