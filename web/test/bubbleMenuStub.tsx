// Test support: the bubble menu's tooltip library does not load under the test runner's module
// interop, so tests render the menu's buttons in place:
//   vi.mock('@tiptap/react', async (orig) => ({ ...(await orig<object>()), ...(await import('../test/bubbleMenuStub')) }));
import type { ReactNode } from 'react';

export function BubbleMenu({ children }: { children?: ReactNode }) {
  return <div data-bubble-menu="">{children}</div>;
}
