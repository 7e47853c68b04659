// A stand-in for the editor screen in App tests: it shows the active note's title and registers a
// flush that hands over whatever edit the test has left "pending" in it.
//   vi.mock('../notes/EditorScreen', async () => await import('../test/fakeEditor'));
import { useEffect, useLayoutEffect } from 'react';
import type { EditorScreenProps } from '../notes/EditorScreen';
import type { PendingEdit } from '../model/pendingEdit';

export const fakeEditor = {
  pending: null as PendingEdit | null,
  props: null as EditorScreenProps | null,
};

export function EditorScreen(props: EditorScreenProps) {
  // The props of the latest render, for the test to read.
  useLayoutEffect(() => {
    fakeEditor.props = props;
  });
  const { registerFlush } = props;
  useEffect(() => {
    registerFlush(() => {
      const edit = fakeEditor.pending;
      fakeEditor.pending = null;
      return edit;
    });
    return () => registerFlush(null);
  }, [registerFlush]);
  return <div data-testid="editor">{props.activeDoc.title}</div>;
}

export default EditorScreen;
