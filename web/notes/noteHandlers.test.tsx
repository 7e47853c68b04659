import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, renderHook, screen, within } from '@testing-library/react';
import { useMemo } from 'react';
import i18n from 'i18next';
import { shellModule, resetShell } from '../test/shellDouble';
import { useLatestState } from '../model/latestState';
import type { NoteRecord } from '../model/types';
import { titleFromHtml, useNoteHandlers, type NoteSession } from './noteHandlers';
import { Sidebar } from './Sidebar';

vi.mock('../webshell', async () => (await import('../test/shellDouble')).shellModule);

describe('titleFromHtml', () => {
  it.each([
    ['<p></p><p>Meeting notes for Monday</p>', 'Meeting notes f...'],
    ['<p>exactly15chars!</p>', 'exactly15chars!'],
    ['<p>Hello</p><p>World</p>', 'HelloWorld'],
    ['<p>a &amp; b</p>', 'a &amp; b'],
    ['<p>Tom &amp; Jerry forever</p>', 'Tom &amp; Jerry...'],
    ['<p></p>', 'Untitled Note'],
    ['<p> \u00a0 </p>', 'Untitled Note'],
    ['<p>😀😀😀😀😀😀😀😀</p>', '😀😀😀😀😀😀😀\ud83d...'],
    ['a < b', 'a < b'],
  ])('%s -> %s', (html, title) => {
    expect(titleFromHtml(html)).toBe(title);
  });

  it('uses the current language for an empty note', async () => {
    await i18n.changeLanguage('zh');
    expect(titleFromHtml('<p></p>')).toBe('未命名手记');
  });
});

const note = (id: string, extra: Partial<NoteRecord> = {}): NoteRecord => ({ id, title: `T${id}`, content: `<p>${id}</p>`, ...extra });

function useSession(initial: NoteRecord[], locked = false) {
  const [documents, getDocuments, setDocuments] = useLatestState(initial);
  const [activeDocId, getActiveDocId, setActiveDocId] = useLatestState<string | null>(initial[0]?.id ?? null);
  const [unsavedDocIds, getUnsaved, setUnsaved] = useLatestState<ReadonlySet<string>>(new Set());
  const [keys, getKeys, setKeys] = useLatestState<ReadonlyMap<string, string>>(new Map());
  const [isLocked, getLocked, setLocked] = useLatestState(locked);
  const session = useMemo<NoteSession>(
    () => ({
      documents: getDocuments, setDocuments, activeDocId: getActiveDocId, setActiveDocId,
      unsavedDocIds: getUnsaved, setUnsavedDocIds: setUnsaved, sessionVeskelKeys: getKeys,
      setSessionVeskelKeys: setKeys, isLocked: getLocked,
    }),
    [getDocuments, setDocuments, getActiveDocId, setActiveDocId, getUnsaved, setUnsaved, getKeys, setKeys, getLocked],
  );
  return { documents, activeDocId, unsavedDocIds, keys, isLocked, setLocked, setActiveDocId, ...useNoteHandlers(session) };
}

describe('note handlers', () => {
  beforeEach(() => resetShell());

  it('New Note goes on top, selected and marked', () => {
    const { result } = renderHook(() => useSession([note('1')]));
    const before = result.current.documents;
    act(() => result.current.handleNewDoc());
    const [fresh, old] = result.current.documents;
    expect(fresh).toMatchObject({ title: 'Untitled Note', content: '' });
    expect(old).toBe(before[0]);
    expect(result.current.activeDocId).toBe(fresh.id);
    expect([...result.current.unsavedDocIds]).toEqual([fresh.id]);
    expect(before).toHaveLength(1);
  });

  it.each([
    ['the selected note: the top of the rest is selected', ['1', '2', '3'], '1', '1', ['2', '3'], '2'],
    ['another note: the selection stays', ['1', '2', '3'], '1', '3', ['1', '2'], '1'],
    ['the middle selected note', ['1', '2', '3'], '2', '2', ['1', '3'], '1'],
  ])('deleting %s', async (_name, ids, selected, deleted, remaining, nextSelected) => {
    const { result } = renderHook(() => useSession(ids.map((id) => note(id))));
    act(() => result.current.setActiveDocId(selected));
    await act(() => result.current.handleDeleteDoc(deleted));
    expect(result.current.documents.map((d) => d.id)).toEqual(remaining);
    expect(result.current.activeDocId).toBe(nextSelected);
    expect([...result.current.unsavedDocIds]).toEqual(['__deleted__']);
    expect(shellModule.confirm).toHaveBeenCalledWith('Delete this note?', { title: 'Tolvasse', kind: 'warning' });
  });

  it('deleting the only note leaves one fresh, unmarked note', async () => {
    const { result } = renderHook(() => useSession([note('1')]));
    await act(() => result.current.handleDeleteDoc('1'));
    const [fresh] = result.current.documents;
    expect(result.current.documents).toHaveLength(1);
    expect(fresh).toMatchObject({ title: 'Untitled Note', content: '' });
    expect(fresh.id).not.toBe('1');
    expect(result.current.activeDocId).toBe(fresh.id);
    expect([...result.current.unsavedDocIds]).toEqual(['__deleted__']);
  });

  it.each([
    ['Cancel', () => shellModule.confirm.mockResolvedValue(false)],
    ['a failing confirmation', () => shellModule.confirm.mockRejectedValue('no dialog')],
  ])('%s deletes nothing', async (_name, arrange) => {
    arrange();
    const { result } = renderHook(() => useSession([note('1'), note('2')]));
    const before = result.current.documents;
    await act(() => result.current.handleDeleteDoc('1'));
    expect(result.current.documents).toBe(before);
    expect(result.current.unsavedDocIds.size).toBe(0);
  });

  it('a locked session neither asks nor deletes', async () => {
    const { result } = renderHook(() => useSession([note('1')], true));
    await act(() => result.current.handleDeleteDoc('1'));
    expect(shellModule.confirm).not.toHaveBeenCalled();
  });

  it('a content report changes only that note, keeps unknown members and marks it', () => {
    const { result } = renderHook(() => useSession([note('1', { pinned: 7, veskelKeyHash: 'h' }), note('2')]));
    const other = result.current.documents[1];
    act(() => result.current.handleContentChange('1', '<p>new</p>', 'new', true));
    expect(result.current.documents[0]).toEqual({ id: '1', title: 'new', content: '<p>new</p>', pinned: 7, veskelKeyHash: 'h' });
    expect(Object.keys(result.current.documents[0])).toEqual(['id', 'title', 'content', 'pinned', 'veskelKeyHash']);
    expect(result.current.documents[1]).toBe(other);
    expect([...result.current.unsavedDocIds]).toEqual(['1']);
    act(() => result.current.handleContentChange('1', '<p>  </p><p>Second block text</p>', '', false));
    expect(result.current.documents[0].title).toBe('Second block te...');
    expect(result.current.unsavedDocIds.size).toBe(0);
  });

  it('a report after the lock changes nothing', () => {
    const { result } = renderHook(() => useSession([note('1')]));
    act(() => result.current.setLocked(true));
    const before = result.current.documents;
    act(() => result.current.handleContentChange('1', '<p>late</p>', 'late', true));
    expect(result.current.documents).toBe(before);
    expect(result.current.unsavedDocIds.size).toBe(0);
  });

  it('a new hash marks nothing; session keys are set and removed', () => {
    const { result } = renderHook(() => useSession([note('1')]));
    act(() => result.current.handleUpdateDocHash('1', 'abc'));
    expect(result.current.documents[0].veskelKeyHash).toBe('abc');
    expect(result.current.unsavedDocIds.size).toBe(0);
    act(() => result.current.handleSetSessionVeskelKey('1', 'river'));
    expect(result.current.keys.get('1')).toBe('river');
    for (const gone of [null, '']) {
      act(() => result.current.handleSetSessionVeskelKey('1', 'river'));
      act(() => result.current.handleSetSessionVeskelKey('1', gone));
      expect(result.current.keys.has('1')).toBe(false);
    }
  });
});

describe('Sidebar', () => {
  it('lists the notes with their marks and hands on clicks', () => {
    const props = {
      onLock: vi.fn(), onOpenSettings: vi.fn(), onDocSelect: vi.fn(), onNewDoc: vi.fn(), onDeleteDoc: vi.fn(),
      documents: [note('1'), { id: '2', title: '', content: '' }, { id: '3', content: '' } as NoteRecord],
      activeDocId: '1',
      unsavedDocIds: new Set(['2', '__deleted__']),
    };
    render(<Sidebar {...props} />);
    const rows = screen.getAllByRole('button', { name: /T1|Untitled/ });
    expect(rows.map((r) => r.textContent)).toEqual(['T1', 'Untitled', 'Untitled']);
    expect(within(rows[1]).getByTestId('unsaved-dot')).toBeInTheDocument();
    expect(within(rows[0]).queryByTestId('unsaved-dot')).toBeNull();
    expect(rows[0]).toHaveClass('bg-gray-100/80');

    fireEvent.click(rows[1]);
    expect(props.onDocSelect).toHaveBeenCalledWith('2');
    fireEvent.click(screen.getAllByTitle('Delete')[2]);
    expect(props.onDeleteDoc).toHaveBeenCalledWith('3');
    expect(props.onDocSelect).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByText('New Note'));
    fireEvent.click(screen.getByText('Settings'));
    fireEvent.click(screen.getByText('Lock'));
    expect([props.onNewDoc, props.onOpenSettings, props.onLock].map((f) => f.mock.calls.length)).toEqual([1, 1, 1]);
  });
});
