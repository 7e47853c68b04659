// The save button of the editor screen's top-right bar.
import { useTranslation } from 'react-i18next';
import { Save } from 'lucide-react';

export interface SaveButtonProps {
  onSave: () => Promise<unknown>;
  hasUnsavedChanges: boolean;
  isSaving: boolean;
  isSaved: boolean;
  vaultPassword: string;
}

export function SaveButton({ onSave, hasUnsavedChanges, isSaving, isSaved, vaultPassword }: SaveButtonProps) {
  const { t } = useTranslation();
  const look = hasUnsavedChanges
    ? 'bg-gray-800 text-white shadow-sm hover:bg-gray-900'
    : 'text-gray-500 hover:text-gray-900 hover:bg-gray-100';
  return (
    <button
      type="button"
      className={`flex items-center gap-1.5 px-3 py-1.5 rounded-md text-sm transition-colors disabled:opacity-50 ${look}`}
      disabled={isSaving || vaultPassword === ''}
      onClick={(e) => {
        e.preventDefault();
        void onSave();
      }}
    >
      <Save className="w-3.5 h-3.5" />
      {isSaved ? t('editor.saved') : t('editor.save')}
    </button>
  );
}

export default SaveButton;
