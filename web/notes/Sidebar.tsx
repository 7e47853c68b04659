// The left column of the open space: brand, New Note, the list of notes, Settings and Lock.
import type { MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { FileText, Lock, Plus, Settings, Trash2 } from 'lucide-react';
import type { NoteRecord } from '../model/types';

export interface SidebarProps {
  onLock: () => void;
  onOpenSettings: () => void;
  documents: NoteRecord[];
  activeDocId: string | null;
  onDocSelect: (id: string) => void;
  onNewDoc: () => void;
  onDeleteDoc: (id: string) => void;
  unsavedDocIds: ReadonlySet<string>;
}

export function Sidebar({
  onLock,
  onOpenSettings,
  documents,
  activeDocId,
  onDocSelect,
  onNewDoc,
  onDeleteDoc,
  unsavedDocIds,
}: SidebarProps) {
  const { t } = useTranslation();

  return (
    <aside className="flex h-full w-64 shrink-0 flex-col border-r border-gray-200 bg-[#F8F9FA]">
      <div className="p-6 pb-4">
        <h1 className="mb-4 flex items-center gap-2 text-lg font-bold text-gray-900">
          <img src="/logo.png" alt="Logo" className="h-6 w-6" />
          <span>{t('sidebar.brand')}</span>
        </h1>
        <button
          type="button"
          onClick={onNewDoc}
          className="flex w-full items-center justify-center gap-2 rounded-lg bg-gray-800 px-4 py-2 text-sm font-medium text-white transition-colors hover:bg-gray-900"
        >
          <Plus size={16} />
          <span>{t('sidebar.new')}</span>
        </button>
      </div>

      <nav className="flex-1 overflow-y-auto px-3 py-2">
        {documents.map((doc) => {
          const selected = doc.id === activeDocId;
          return (
            <div key={doc.id} className="group relative mb-0.5">
              <button
                type="button"
                onClick={() => onDocSelect(doc.id)}
                className={`flex w-full items-center gap-2 rounded-md py-2 pl-3 pr-8 text-left text-sm transition-colors ${
                  selected ? 'bg-gray-100/80 font-medium text-gray-900' : 'text-gray-600 hover:bg-gray-50'
                }`}
              >
                <FileText size={16} className="shrink-0 text-gray-400" />
                <span className="flex-1 truncate">{doc.title || 'Untitled'}</span>
                {unsavedDocIds.has(doc.id) && (
                  <span data-testid="unsaved-dot" className="ml-auto h-2 w-2 shrink-0 rounded-full bg-blue-500" />
                )}
              </button>
              <button
                type="button"
                title="Delete"
                onClick={(e: MouseEvent) => {
                  e.preventDefault();
                  e.stopPropagation();
                  onDeleteDoc(doc.id);
                }}
                className="absolute right-1 top-1/2 -translate-y-1/2 rounded p-1 text-gray-300 opacity-0 transition-opacity group-hover:opacity-100 hover:bg-red-50 hover:text-red-500"
              >
                <Trash2 size={14} />
              </button>
            </div>
          );
        })}
      </nav>

      <div className="space-y-1 border-t border-gray-200 p-3">
        <button
          type="button"
          onClick={onOpenSettings}
          className="flex w-full items-center gap-2 rounded-md px-3 py-2 text-sm text-gray-500 transition-colors hover:text-gray-900"
        >
          <Settings size={16} />
          <span>{t('sidebar.settings')}</span>
        </button>
        <button
          type="button"
          onClick={onLock}
          className="flex w-full items-center gap-2 rounded-md px-3 py-2 text-sm text-gray-500 transition-colors hover:text-gray-900"
        >
          <Lock size={16} />
          <span>{t('sidebar.lock')}</span>
        </button>
      </div>
    </aside>
  );
}

export default Sidebar;
