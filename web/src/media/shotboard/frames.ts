// Frame capture and the duration probe live with the frame tools.
export * from '@/media/frames/capture';
